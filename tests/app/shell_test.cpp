#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <functional>
#include <ostream>

#include "app/app_shell.h"
#include "app/field_edit.h"
#include "app/main_panel.h"
#include "app/main_window.h"
#include "app/resources/panel_templates.h"
#include "app_test_support.h"

using namespace templates;

namespace {

constexpr int kWaitMs = 10000;

// Runs the whole program in this process: `drive` runs inside the event loop
// once the window is up, and must end it.
int runShell(AppShell& shell, const std::function<void()>& drive) {
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitFor(
                [&] { return shell.mainWindow() && shell.mainWindow()->isActiveWindow(); },
                kWaitMs)) {
            ADD_FAILURE() << "the window never became active";
            QCoreApplication::quit();
            return;
        }
        drive();
    });
    char name[] = "tonvale";
    char* argv[] = {name, nullptr};
    return shell.enter(1, argv);
}

// The disposition of `signal` as a comparable value.
void (*dispositionOf(int signal))(int) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

TEST(AppShellRun, EscapeClosesTheProgramAndTheSettingsAreSaved) {
    ScopedWorkDir dir;
    AppShell shell(useFreshInstanceName());
    const auto termBefore = dispositionOf(SIGTERM);
    const auto hangUpBefore = dispositionOf(SIGHUP);
    const int code = runShell(shell, [&] {
        MainPanel* panel = shell.mainPanel();
        FieldEdit* fade = panel->field(IDC_FADE);
        fade->setFocus();
        fade->selectAll();
        QTest::keyClicks(fade, "8");
        QTest::keyClick(fade, Qt::Key_Return);  // Start: the field copy
        QTest::keyClick(fade, Qt::Key_Escape);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shell.mainWindow(), nullptr);
    const QStringList lines = contentLines(dir.file("Tonvale.ini"));
    EXPECT_EQ(lines.size(), 10);
    EXPECT_TRUE(lines.contains("Fade = 8"));
    EXPECT_TRUE(lines.contains("Prefix = Track File Prefix"));
    // The window's signal handlers went with it.
    EXPECT_EQ(dispositionOf(SIGTERM), termBefore);
    EXPECT_EQ(dispositionOf(SIGHUP), hangUpBefore);
}

// How the first copy's window is left before a second copy starts, and what
// the second start must make of it.
struct SecondStartCase {
    const char* name;
    std::function<void(MainWindow*)> leave;
    std::function<bool(const AppShell&, MainWindow*)> expected;
};

void PrintTo(const SecondStartCase& c, std::ostream* out) {
    *out << c.name;
}

class SecondStart : public testing::TestWithParam<SecondStartCase> {};

TEST_P(SecondStart, ExitsWithOneAndLeavesTheFirstWindowAsExpected) {
    ScopedWorkDir dir;
    // The second copy looks for the program's own lock, in the same folder.
    RuntimeFolder runtime(/*useHere=*/true);
    AppShell shell;
    int secondExit = -1;
    bool asExpected = false;
    const int code = runShell(shell, [&] {
        MainWindow* window = shell.mainWindow();
        GetParam().leave(window);
        QTest::qWait(50);

        QProcess second;
        second.setProcessEnvironment(childEnvironment(runtime.path()));
        second.setWorkingDirectory(dir.path());
        second.start(TONVALE_BINARY, {"--device", dir.file("no-such.cue")});
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kWaitMs));
        if (second.exitStatus() == QProcess::NormalExit) {
            secondExit = second.exitCode();
        }
        asExpected = QTest::qWaitFor([&] { return GetParam().expected(shell, window); }, kWaitMs);
        window->close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(secondExit, 1);
    EXPECT_TRUE(asExpected);
}

INSTANTIATE_TEST_SUITE_P(
    FirstWindow, SecondStart,
    testing::Values(SecondStartCase{
                        "MinimisedIsRestored", [](MainWindow* w) { w->showMinimized(); },
                        [](const AppShell& shell, MainWindow* w) {
                            return !shell.isMinimised() && !w->isMinimized() && w->isVisible();
                        }},
                    SecondStartCase{"HiddenStaysHidden", [](MainWindow* w) { w->hide(); },
                                    [](const AppShell&, MainWindow* w) {
                                        QTest::qWait(
                                            200);  // give a wrong come-forward time to show
                                        return w->isHidden();
                                    }}),
    [](const testing::TestParamInfo<SecondStartCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
