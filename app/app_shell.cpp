#include "app_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "app/resources/string_table.h"
#include "end_request_signals.h"
#include "main_panel.h"
#include "main_window.h"

namespace {

// While the window system is being opened, Qt's messages are held back: a
// failure then ends with one line of our own, a success passes them on.
struct DisplayOpening {
    AppShell* shell = nullptr;
    QtMessageHandler previousHandler = nullptr;
    std::vector<std::pair<QtMsgType, QString>> heldMessages;
};
DisplayOpening displayOpening;

}  // namespace

AppShell::AppShell(const QString& instanceName) : SingleInstanceApp(instanceName, instanceName) {}

AppShell::~AppShell() {
    destroyMainWindow();
}

QString AppShell::loadText(int id) {
    const char* text = strings::find(id);
    return text ? QString::fromUtf8(text) : QString();
}

MainPanel* AppShell::mainPanel() const {
    return mainWindow_ ? mainWindow_->mainPanel() : nullptr;
}

void AppShell::onDisplayMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        displayOpening.heldMessages.emplace_back(type, message);
        return;
    }
    // Qt aborts after a fatal message; end with our own code instead.
    std::fprintf(stderr,
                 "tonvale: no usable display (set DISPLAY or WAYLAND_DISPLAY, or "
                 "QT_QPA_PLATFORM=offscreen)\n");
    std::fflush(stderr);
    if (displayOpening.shell) {
        displayOpening.shell->release();
    }
    std::_Exit(2);
}

int AppShell::run(int argc, char** argv) {
    // From the start: a request to end that comes while the window is being
    // made closes it once the event loop runs.
    EndRequestSignals endRequests;
    std::optional<QApplication> application;
    if (!QApplication::instance()) {
        displayOpening.shell = this;
        displayOpening.previousHandler = qInstallMessageHandler(&AppShell::onDisplayMessage);
        application.emplace(argc, argv);
        qInstallMessageHandler(displayOpening.previousHandler);
        for (const auto& [type, message] : displayOpening.heldMessages) {
            qt_message_output(type, QMessageLogContext(), message);
        }
        displayOpening = {};
    }
    settings_.load();
    if (!createMainWindow()) {
        return 5;
    }
    endRequests.watch([this] { closeMainWindow(); });
    listenForOtherCopies();
    QApplication::exec();
    destroyMainWindow();
    settings_.save();
    return 0;
}

bool AppShell::createMainWindow() {
    if (!QGuiApplication::primaryScreen()) {
        return false;
    }
    isMinimised_ = false;
    mainWindow_ = std::make_unique<MainWindow>(*this);
    mainWindow_->show();
    return true;
}

void AppShell::destroyMainWindow() {
    mainWindow_.reset();
}

void AppShell::closeMainWindow() {
    if (mainWindow_) {
        mainWindow_->close();
    } else {
        QCoreApplication::quit();
    }
}

void AppShell::comeForward() {
    if (mainWindow_) {
        mainWindow_->comeForward();
    }
}
