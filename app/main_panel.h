// The main panel (template 107): the settings fields, the Directory and Start
// buttons and the two progress rows. It fills the fields from the settings,
// shows a hint for the focused control in the status bar, lets the user pick
// the output directory, copies the fields back into the settings when a rip
// starts, and closes the program when it is ended (Escape).
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "app/coordination/coordinator.h"
#include "app/coordination/release_choice.h"
#include "output_folder_lock.h"
#include "panel.h"
#include "run_report.h"
#include "run_report_dialog.h"
#include "time_left.h"

class AppShell;
class FieldEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class ReleaseChooserDialog;

// The panel is also the coordination's view and its message queue: workers
// post their notifications here, and the panel hands them on on its thread.
class MainPanel : public Panel,
                  public tonvale::coordination::CoordinatorView,
                  public tonvale::coordination::TaggedMessageQueue {
    Q_OBJECT

  public:
    explicit MainPanel(AppShell& shell,
                       std::unique_ptr<tonvale::coordination::WorkerFactory> workers =
                           std::make_unique<tonvale::coordination::WorkerFactory>());
    // Stops and joins both workers before the controls go.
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
    const tonvale::coordination::Coordinator& coordinator() const { return *coordinator_; }
    // The rows' texts as the coordination gave them; a row shows a short
    // form when the whole text does not fit it.
    const QString& wholeRipStatus() const { return wholeRipStatus_; }
    const QString& wholeEncodeStatus() const { return wholeEncodeStatus_; }
    // What the window tells of the last run, from its Start to the next.
    const RunReport& runReport() const { return report_; }
    // Null until a run's report was first shown.
    RunReportDialog* reportDialog() const { return reportDialog_; }
    // How the report and the window's menu open a folder or the log; tests
    // put their own in.
    void setOpener(RunReportDialog::Opener opener) { opener_ = std::move(opener); }
    // Shows the last run's report, in front.
    void showReport();
    // Null until the lookup first asked which release a disc is.
    ReleaseChooserDialog* releaseChooser() const { return releaseChooser_; }

    // CoordinatorView
    void setStartText(const std::string& text) override;
    void setStopEncodeVisible(bool visible) override;
    void setRipStatus(const std::string& text) override;
    void setRipProgress(int position) override;
    void setEncodeStatus(const std::string& text) override;
    void setEncodeProgress(int position) override;
    void setTitle(const std::string& title) override;
    bool isMinimised() const override;
    tonvale::coordination::RipSettings takeRipSettings() override;
    // Shown in the status bar, where the focus hints are.
    void showProblem(const std::string& text) override;
    void trackProgress(tonvale::coordination::Stage stage, int32_t trackIndex, double done,
                       bool ended) override;
    // Tells where the disc's text came from in the status bar, and what the
    // network said, notes included, in the run's report.
    void runStarted(const tonvale::pipeline::RipRequest& request) override;

    // TaggedMessageQueue: safe from any thread, never waits.
    void postTagged(uint32_t sender, uint32_t message, uint32_t wParam,
                    uint32_t lParam) noexcept override;

  protected:
    void onInit() override;
    void onClose() override;
    void onCommand(int id, Notify code, QWidget* source) override;
    void onMessage(uint32_t message, uint32_t wParam, uint32_t lParam) override;
    bool event(QEvent* event) override;

    AppShell& shell() const { return shell_; }

  private:
    void showStatus(const QString& text);
    void chooseDirectory();
    // A press of Start that would begin a run: the folder made and locked
    // and the report begun, or the run refused with the reason.
    void pressStart();
    bool beginRun();
    void refuseRun(const std::string& folder, const std::string& problem);
    // Once the coordination is idle again, the watched run has ended: its
    // lock goes, and the window tells how it went.
    void watchRunEnd();
    void endRun();
    void showRunLine();
    QString hintFor(int id) const;
    // What the last run told goes with it: the focused control's hint, as
    // it reads now that the run goes (a press that starts is a press that
    // stops, until the run ends). A problem told by the new run comes after.
    void showFocusHint();
    void fitRow(QLabel* row, const QString& whole);
    // The lookup's question which release the disc is, on this thread; the
    // user's answer goes back to it, and a release taken is remembered for
    // the disc.
    void askRelease(uint64_t ticket, const std::string& discId,
                    const std::vector<tonvale::lookup::Release>& releases);
    void releaseChosen(uint64_t ticket, int index);

    AppShell& shell_;
    // Made before the coordinator and closed before it goes: its shutdown
    // joins the thread that may be waiting for an answer.
    std::shared_ptr<tonvale::coordination::ReleaseChoice> releaseChoice_;
    std::unique_ptr<tonvale::coordination::Coordinator> coordinator_;
    QString wholeRipStatus_;
    QString wholeEncodeStatus_;
    RunReport report_;
    OutputFolderLock folderLock_;
    bool runWatched_ = false;
    size_t requestsAtStart_ = 0;
    std::optional<TimeLeftEstimate> estimate_;
    QTimer* runLineTimer_ = nullptr;
    RunReportDialog* reportDialog_ = nullptr;
    ReleaseChooserDialog* releaseChooser_ = nullptr;
    RunReportDialog::Opener opener_ = RunReportDialog::openWithDesktop;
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
