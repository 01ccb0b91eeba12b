// The small window that asks which of several releases a disc is, when
// MusicBrainz names more than one. Driven from the keyboard: the list has the
// focus with the first release selected, Up and Down move, Enter takes the
// selected one, Escape takes none (the disc keeps its own text). It leaves
// the main window usable meanwhile, so that Stop still stops the run.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "lookup/musicbrainz_answer.h"

class QLabel;
class QListWidget;
class QPushButton;

// One release as a row of the list: its title, artist, date, country,
// format and barcode, as far as it has them, and "disc N of M" for one disc
// of several.
QString releaseRowText(const tonvale::lookup::Release& release);

class ReleaseChooserDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ReleaseChooserDialog(QWidget* parent);

    // Shows question `ticket` about disc `discId`: one row per release, the
    // first selected and the list focused. A question still shown is
    // replaced without an answer.
    void ask(uint64_t ticket, const std::string& discId,
             const std::vector<tonvale::lookup::Release>& releases);
    // Takes question `ticket` off the screen without an answer; another
    // question is left as it is.
    void withdraw(uint64_t ticket);

    uint64_t ticket() const { return ticket_; }
    const std::string& discId() const { return discId_; }
    const std::vector<tonvale::lookup::Release>& releases() const { return releases_; }
    QListWidget* list() const { return list_; }
    QPushButton* takeButton() const { return take_; }
    QPushButton* keepButton() const { return keep_; }

  signals:
    // The answer to question `ticket`: an index into its releases, or -1
    // for none. Once per question.
    void chosen(quint64 ticket, int index);

  public slots:
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* prompt_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* take_ = nullptr;
    QPushButton* keep_ = nullptr;
    uint64_t ticket_ = 0;
    bool answered_ = true;
    bool withdrawing_ = false;
    std::string discId_;
    std::vector<tonvale::lookup::Release> releases_;
};
