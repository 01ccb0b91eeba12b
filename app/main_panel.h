// The main panel (template 107): the settings fields, the Directory and Start
// buttons and the two progress rows. It fills the fields from the settings,
// shows a hint for the focused control in the status bar, lets the user pick
// the output directory, copies the fields back into the settings when a rip
// starts, and closes the program when it is ended (Escape).
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "panel.h"

class AppShell;
class FieldEdit;
class QLabel;
class QProgressBar;
class QPushButton;

class MainPanel : public Panel {
    Q_OBJECT

  public:
    explicit MainPanel(AppShell& shell);
    ~MainPanel() override;

    // Copies the fields into the settings exactly as typed, each cut to its
    // field's capacity.
    void copyFieldsToSettings();

    FieldEdit* field(int id) const;
    QPushButton* startButton() const;
    QPushButton* stopEncodeButton() const;
    QLabel* ripStatus() const;
    QLabel* encodeStatus() const;
    QProgressBar* ripProgress() const;
    QProgressBar* encodeProgress() const;

  protected:
    void onInit() override;
    void onClose() override;
    void onCommand(int id, Notify code, QWidget* source) override;

    // Start pressed: for now the field copy; the coordination takes over here.
    virtual void onStartClicked();
    virtual void onStopEncodeClicked() {}

    AppShell& shell() const { return shell_; }

  private:
    void showStatus(const QString& text);
    void chooseDirectory();

    AppShell& shell_;
};

// One run of the folder chooser, opening on `initialFolder`.
class FolderChooser {
  public:
    explicit FolderChooser(const std::string& initialFolder) : initialFolder_(initialFolder) {}
    // The chosen directory, or nothing when the user cancels.
    std::optional<std::string> choose(QWidget* owner, const QString& title) const;

  private:
    const std::string& initialFolder_;
};
