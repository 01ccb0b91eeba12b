#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QTest>

#include "app/single_instance_app.h"
#include "app_test_support.h"
#include "tools/discgen/disc_image.h"

namespace {

constexpr int kWaitMs = 10000;

// Each test's copies of the program get a runtime folder of their own, so
// they meet only each other.
class ProgramProcess : public testing::Test {
  protected:
    QProcessEnvironment environment() const { return childEnvironment(runtime.path()); }

    void start(QProcess& process, const QProcessEnvironment& environment,
               const QStringList& arguments = {}, const QString& program = TONVALE_BINARY) {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.start(program, arguments.isEmpty()
                                   ? QStringList{"--device", dir.file("no-such.cue")}
                                   : arguments);
        ASSERT_TRUE(process.waitForStarted(kWaitMs));
    }
    // The PID recorded in the instance lock, or 0.
    qint64 lockHolder() const {
        QFile lock(runtime.lockFile());
        if (!lock.open(QIODevice::ReadOnly)) {
            return 0;
        }
        return lock.readLine().trimmed().toLongLong();
    }
    // Holds the lock (an ended process has id 0, as an unreadable lock).
    bool runs(QProcess& process) const {
        return QTest::qWaitFor(
            [&] {
                return process.state() == QProcess::Running && lockHolder() == process.processId();
            },
            kWaitMs);
    }
    // Runs with its window up: the come-forward socket comes after the window.
    bool windowUp(QProcess& process) const {
        return runs(process) &&
               QTest::qWaitFor([&] { return QFileInfo::exists(runtime.socketFile()); }, kWaitMs);
    }
    static void stop(QProcess& process) {
        process.kill();
        process.waitForFinished(kWaitMs);
    }

    ScopedWorkDir dir;
    RuntimeFolder runtime;
};

TEST_F(ProgramProcess, StaleLockOfAKilledCopyDoesNotBlockTheNextStart) {
    QProcess first;
    start(first, environment());
    ASSERT_TRUE(runs(first));
    stop(first);  // killed: its lock and socket stay behind

    QProcess second;
    start(second, environment());
    EXPECT_TRUE(runs(second));

    QProcess third;
    start(third, environment());
    EXPECT_TRUE(third.waitForFinished(kWaitMs));
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third.exitCode(), 1);
    EXPECT_EQ(second.state(), QProcess::Running);
    stop(second);
}

TEST_F(ProgramProcess, ASecondCopyWithAnotherTempFolderStillMeetsTheFirst) {
    QTemporaryDir firstTemp;
    QTemporaryDir secondTemp;
    QProcessEnvironment firstEnvironment = environment();
    firstEnvironment.insert("TMPDIR", firstTemp.path());
    QProcessEnvironment secondEnvironment = environment();
    secondEnvironment.insert("TMPDIR", secondTemp.path());

    QProcess first;
    start(first, firstEnvironment);
    ASSERT_TRUE(runs(first));
    QProcess second;
    start(second, secondEnvironment);
    EXPECT_TRUE(second.waitForFinished(kWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_EQ(first.state(), QProcess::Running);
    stop(first);
}

// What is left at the lock's path before the program starts, and whether it
// may then run.
struct PlantedLockCase {
    const char* name;
    std::function<void(const QString& lockPath)> plant;
    bool starts;
};

void PrintTo(const PlantedLockCase& c, std::ostream* out) {
    *out << c.name;
}

// The id of a process that has ended.
qint64 finishedProcessId() {
    QProcess process;
    process.start("true", {});
    const qint64 id = process.processId();
    process.waitForFinished(kWaitMs);
    return id;
}

// A lock file as a copy writes it: process id, program name, host name.
QString lockText(qint64 processId, const QString& program) {
    return QString("%1\n%2\n%3\n").arg(processId).arg(program, QHostInfo::localHostName());
}

class PlantedLock : public ProgramProcess, public testing::WithParamInterface<PlantedLockCase> {};

TEST_P(PlantedLock, ALockNoCopyHoldsIsTakenOverAndAnythingElseIsLeftAlone) {
    const QString lockPath = runtime.lockFile();
    GetParam().plant(lockPath);
    const QFileInfo planted(lockPath);
    const bool plantedFolder = planted.isDir();

    QProcess process;
    start(process, environment());
    if (GetParam().starts) {
        EXPECT_TRUE(runs(process));
        // The lock is a real one again: a second copy meets it.
        QProcess second;
        start(second, environment());
        EXPECT_TRUE(second.waitForFinished(kWaitMs));
        EXPECT_EQ(second.exitCode(), 1);
        stop(process);
        return;
    }
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(lockPath)) << errors.toStdString();
    EXPECT_EQ(QFileInfo(lockPath).isDir(), plantedFolder);
    EXPECT_TRUE(QFileInfo(lockPath).exists() || QFileInfo(lockPath).isSymLink());
    EXPECT_FALSE(QFile::exists(dir.file("Tonvale.ini")));
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, PlantedLock,
    testing::Values(
        PlantedLockCase{"EmptyFile", [](const QString& p) { writeTextFile(p, ""); }, true},
        PlantedLockCase{
            "Garbage", [](const QString& p) { writeTextFile(p, "\x01garbage\nnot a lock"); }, true},
        PlantedLockCase{"EmptyFolder", [](const QString& p) { QDir().mkdir(p); }, true},
        PlantedLockCase{
            "LockOfAFinishedProcess",
            [](const QString& p) { writeTextFile(p, lockText(finishedProcessId(), "tonvale")); },
            true},
        // The id of a living process, as after a killed copy's id was reused,
        // and under the name Qt would compare with; that process holds no lock.
        PlantedLockCase{"LockNamingALivingProcess",
                        [](const QString& p) {
                            writeTextFile(p, lockText(QCoreApplication::applicationPid(),
                                                      QCoreApplication::applicationName()));
                        },
                        true},
        PlantedLockCase{"FolderWithAFile",
                        [](const QString& p) {
                            QDir().mkdir(p);
                            writeTextFile(p + "/keep", "mine");
                        },
                        false},
        PlantedLockCase{"Fifo",
                        [](const QString& p) { mkfifo(QFile::encodeName(p).constData(), 0600); },
                        false}),
    [](const testing::TestParamInfo<PlantedLockCase>& info) {
        return std::string(info.param.name);
    });

QProcessEnvironment withoutDisplay(QProcessEnvironment environment) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
    }
    return environment;
}

TEST_F(ProgramProcess, WithoutADisplayItSaysSoInOneLineAndExitsWithTwo) {
    QProcess process;
    start(process, withoutDisplay(environment()));
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("display")) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("Tonvale.ini")));
    EXPECT_EQ(lockHolder(), 0);  // the lock went with it
}

// The signals by which a session manager or a closing terminal asks the
// program to end: it closes as Escape closes it.
struct EndSignalCase {
    const char* name;
    int signal;
};

void PrintTo(const EndSignalCase& c, std::ostream* out) {
    *out << c.name;
}

class EndSignal : public ProgramProcess, public testing::WithParamInterface<EndSignalCase> {
  protected:
    // Sends the signal, and expects a normal end with 0 and the settings file
    // written with the window's nine values (and `laterKeys` more).
    void endAndExpectTheSettingsSaved(QProcess& process, int laterKeys = 0) {
        ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), GetParam().signal), 0);
        ASSERT_TRUE(process.waitForFinished(kLongWaitMs));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QStringList lines = contentLines(dir.file("Tonvale.ini"));
        EXPECT_EQ(lines.size(), 10 + laterKeys) << lines.join('|').toStdString();
        EXPECT_TRUE(lines.contains("Prefix = Track File Prefix"));
        EXPECT_TRUE(lines.contains("Fade = 5"));
        EXPECT_EQ(lockHolder(), 0);
    }

    static constexpr int kLongWaitMs = 120000;
};

TEST_P(EndSignal, ClosesAnIdleWindowAndSavesTheSettings) {
    QProcess process;
    start(process, environment());
    ASSERT_TRUE(windowUp(process));
    endAndExpectTheSettingsSaved(process);
}

TEST_P(EndSignal, DuringARipLeavesNoUnfinishedFileAndSavesTheSettings) {
    // While the first track is encoded, the second one is ripped.
    const std::vector<double> trackSeconds{20.0, 300.0};
    DiscImagePlan disc;
    disc.trackSeconds = trackSeconds;
    const QString cue = dir.file("disc.cue");
    ASSERT_TRUE(writeDiscImage(cue.toStdString(), disc));
    const QString out = dir.file("out");
    QDir().mkpath(out);
    // Lookup=0: the window's rip asks the network nothing.
    writeTextFile(dir.file("Tonvale.ini"),
                  "[Settings]\nBeginDir=" + out + "\nFullTrack=1\nLookup=0\n");

    QProcess process;
    start(process, environment(), {"--device", cue}, WINDOW_WITH_RIP_BINARY);
    ASSERT_TRUE(runs(process));
    const auto temporaryFiles = [&] {
        return QDir(out).entryList({"*.part"}, QDir::Files, QDir::Name);
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList part = temporaryFiles();
            return !part.filter(".mp3.").isEmpty() || !part.filter("Prefix2.wav.").isEmpty();
        },
        kLongWaitMs))
        << QDir(out).entryList(QDir::Files).join(' ').toStdString();
    endAndExpectTheSettingsSaved(process, 1);
    const QStringList saved = contentLines(dir.file("Tonvale.ini"));
    EXPECT_TRUE(saved.contains("BeginDir = " + out)) << saved.join('|').toStdString();
    EXPECT_TRUE(saved.contains("FullTrack = 1")) << saved.join('|').toStdString();
    EXPECT_TRUE(saved.contains("Lookup = 0")) << saved.join('|').toStdString();

    // Every track is a finished MP3, a whole WAV waiting for its encode, or
    // nothing.
    EXPECT_EQ(temporaryFiles(), QStringList());
    int mp3s = 0;
    for (size_t track = 0; track < trackSeconds.size(); ++track) {
        const QString base = out + "/Track File Prefix" + QString::number(track + 1);
        if (QFile::exists(base + ".wav")) {
            EXPECT_EQ(QFileInfo(base + ".wav").size(), 44 + qint64(trackSeconds[track]) * 176400)
                << track + 1;
        }
        mp3s += QFile::exists(base + ".mp3") ? 1 : 0;
    }
    EXPECT_LT(mp3s, 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignal,
                         testing::Values(EndSignalCase{"Terminate", SIGTERM},
                                         EndSignalCase{"HangUp", SIGHUP}),
                         [](const testing::TestParamInfo<EndSignalCase>& info) {
                             return std::string(info.param.name);
                         });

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
    start(process, withoutDisplay(environment()), GetParam().arguments);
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
