// The application: one running copy per user, the settings, the list of
// started rips and the main window. `run` opens the window system, loads the
// settings, shows the window, runs the event loop, and saves the settings.
//
// SIGTERM and SIGHUP close the main window as Escape does: the rip and the
// encode stop, their unfinished files are deleted, the settings are saved and
// the exit code is 0.
//
// Exit codes: 0 normal end; 1 another copy runs, or no safe place for the lock
// (one line on standard error); 2 the window system cannot be used (one line
// on standard error, settings neither loaded nor saved); 5 the main window
// cannot be created (settings loaded, not saved).
#pragma once

#include <QString>
#include <memory>

#include "app/resources/program_identity.h"
#include "pipeline/track_job.h"
#include "settings.h"
#include "single_instance_app.h"

class MainPanel;
class MainWindow;

class AppShell : public SingleInstanceApp {
  public:
    // The window title, which the coordination also puts back in front of the
    // status while the window is minimised.
    static constexpr const char* kTitle = program::kTitle;
    static constexpr const char* kBuildText = program::kBuildText;
    static constexpr const char* kWindowClassName = "TonvaleWndClass";

    // `instanceName` names the lock and the come-forward socket; tests give
    // their own so that a shell in the test process never meets a running copy.
    explicit AppShell(const QString& instanceName = kWindowClassName);
    ~AppShell() override;

    int run(int argc, char** argv) override;

    // The steps of `run` around the event loop, for a host that runs its own
    // loop. createMainWindow is false when there is no screen to show it on.
    bool createMainWindow();
    void destroyMainWindow();

    Settings& settings() { return settings_; }
    tonvale::pipeline::RequestList& requests() { return requests_; }
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    MainPanel* mainPanel() const;

    // True while the main window is minimised; the window keeps it current.
    bool isMinimised() const { return isMinimised_; }
    void setMinimised(bool minimised) { isMinimised_ = minimised; }

    // String `id` of the string table; empty when there is none.
    static QString loadText(int id);

  protected:
    void comeForward() override;

  private:
    // What Escape does: the window closes, which ends the event loop.
    void closeMainWindow();
    static void onDisplayMessage(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message);

    tonvale::pipeline::RequestList requests_;
    Settings settings_;
    std::unique_ptr<MainWindow> mainWindow_;
    bool isMinimised_ = false;
};
