#include <gtest/gtest.h>

#include <ostream>

#include <QFile>
#include <QProcess>
#include <QTest>

#include "app_test_support.h"
#include "single_instance_app.h"

namespace {

constexpr int kWaitMs = 10000;

// The PID recorded in the instance lock, or 0.
qint64 lockHolder() {
    QFile lock(SingleInstanceApp::lockFilePath("TonvaleWndClass"));
    if (!lock.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return lock.readLine().trimmed().toLongLong();
}

class ProgramProcess : public testing::Test {
  protected:
    void SetUp() override { useFreshInstanceName(); }

    void start(QProcess& process, const QProcessEnvironment& environment,
               const QStringList& arguments = {}) {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.start(TONVALE_BINARY, arguments.isEmpty()
                                          ? QStringList{"--device", dir.file("no-such.cue")}
                                          : arguments);
        ASSERT_TRUE(process.waitForStarted(kWaitMs));
    }
    static bool runs(QProcess& process) {
        return QTest::qWaitFor([&] { return lockHolder() == process.processId(); }, kWaitMs);
    }
    static void stop(QProcess& process) {
        process.kill();
        process.waitForFinished(kWaitMs);
    }

    ScopedWorkDir dir;
};

TEST_F(ProgramProcess, StaleLockOfAKilledCopyDoesNotBlockTheNextStart) {
    QProcess first;
    start(first, childEnvironment());
    ASSERT_TRUE(runs(first));
    stop(first);  // killed: its lock and socket stay behind

    QProcess second;
    start(second, childEnvironment());
    EXPECT_TRUE(runs(second));

    QProcess third;
    start(third, childEnvironment());
    EXPECT_TRUE(third.waitForFinished(kWaitMs));
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third.exitCode(), 1);
    EXPECT_EQ(second.state(), QProcess::Running);
    stop(second);
}

QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = childEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    return environment;
}

TEST_F(ProgramProcess, WithoutADisplayItSaysSoInOneLineAndExitsWithTwo) {
    QProcess process;
    start(process, withoutDisplay());
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("display")) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("Tonvale.ini")));
    EXPECT_EQ(lockHolder(), 0);  // the lock went with it
}

struct CommandCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    QString output;  // expected in standard output, or standard error for a refusal
};

// Keeps test names short in the test list.
void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramCommandLine : public ProgramProcess,
                           public testing::WithParamInterface<CommandCase> {};

TEST_P(ProgramCommandLine, AnswersWithoutADisplay) {
    QProcess process;
    start(process, withoutDisplay(), GetParam().arguments);
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitCode(), GetParam().exitCode);
    const QString text =
        QString::fromUtf8(GetParam().exitCode == 0 ? process.readAllStandardOutput()
                                                   : process.readAllStandardError());
    EXPECT_TRUE(text.contains(GetParam().output)) << text.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("Tonvale.ini")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, ProgramCommandLine,
    testing::Values(
        CommandCase{"Version", {"--version"}, 0, "Tonvale Alpha 0.2.1 (build 20031206-001)\n"},
        CommandCase{"Help", {"--help"}, 0, "Usage: tonvale [--device PATH]"},
        CommandCase{"DeviceWithoutPath", {"--device"}, 2, "--device needs"},
        CommandCase{"UnknownArgument", {"--bogus"}, 2, "unknown argument: --bogus"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

}  // namespace
