// The report of a run: every track that failed and why, and every other
// problem, in a read-only text the user can scroll and select, with the
// output folder and the rip log a button away. Opened by the window when a
// run ends with problems, and again from its context menu until the next
// Start; it does not keep the user from the window meanwhile.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>

class QPlainTextEdit;
class QPushButton;

class RunReportDialog : public QDialog {
    Q_OBJECT

  public:
    // How a folder or a file is opened; tests put their own in.
    using Opener = std::function<bool(const QUrl&)>;
    static bool openWithDesktop(const QUrl& url);

    explicit RunReportDialog(QWidget* parent, Opener opener = openWithDesktop);

    // Shows `details` (one item per line) for a run into `folder` whose log is
    // `logPath` (empty: none, and its button is disabled).
    void setReport(const QString& details, const QString& folder, const QString& logPath);
    QString text() const;
    QPushButton* openFolderButton() const { return openFolder_; }
    QPushButton* openLogButton() const { return openLog_; }
    QPushButton* closeButton() const { return close_; }

  protected:
    // The focus starts on Close, wherever the window system put it.
    void showEvent(QShowEvent* event) override;

  private:
    Opener opener_;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* openFolder_ = nullptr;
    QPushButton* openLog_ = nullptr;
    QPushButton* close_ = nullptr;
    QString folder_;
    QString logPath_;
};
