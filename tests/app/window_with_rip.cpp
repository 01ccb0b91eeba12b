// The program's window as `tonvale [--device PATH]...` opens it, with Start
// pressed as soon as the window is up: lets a test act on a window that is
// ripping from outside the process, as a session manager would.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/app_shell.h"
#include "app/command_line.h"
#include "app/main_panel.h"
#include "app/main_window.h"
#include "platform/cdrom/cdrom.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    for (const std::string& device : CommandLine::parse(argc, argv).devices) {
        AddCDDevice(device.c_str());
    }
    AppShell shell;
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitFor(
                [&] { return shell.mainWindow() && shell.mainWindow()->isActiveWindow(); },
                10000)) {
            std::fputs("window_with_rip: the window never became active\n", stderr);
            std::_Exit(9);
        }
        QTest::mouseClick(shell.mainPanel()->startButton(), Qt::LeftButton);
    });
    return shell.enter(argc, argv);
}
