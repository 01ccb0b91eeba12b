// The batch mode as a user runs it: the real program in a scratch directory on
// a generated disc image, with no display, its output a pipe; and the pieces
// of its command line and console rows.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "app/command_line.h"
#include "app/console_view.h"
#include "app/coordination/rip_settings.h"
#include "app/settings.h"
#include "app/time_left.h"
#include "app_test_support.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::coordination;
using namespace tonvale::pipeline;

namespace {

constexpr int kWaitMs = 120000;

class BatchProcess : public testing::Test {
  protected:
    QString makeDisc(std::vector<double> seconds) {
        DiscImagePlan disc;
        disc.trackSeconds = std::move(seconds);
        const QString cue = dir.file("disc.cue");
        EXPECT_TRUE(writeDiscImage(cue.toStdString(), disc));
        return cue;
    }
    // Starts `tonvale --batch --no-lookup` with `arguments`, without a
    // display: a test asks the network nothing.
    void start(QProcess& process, const QStringList& arguments) {
        QProcessEnvironment environment = childEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(name);
        }
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.start(TONVALE_BINARY, QStringList{"--batch", "--no-lookup"} + arguments);
        ASSERT_TRUE(process.waitForStarted(kWaitMs));
    }
    int run(const QStringList& arguments, QString* output = nullptr) {
        QProcess process;
        start(process, arguments);
        EXPECT_TRUE(process.waitForFinished(kWaitMs));
        if (output) {
            *output =
                QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    QStringList outputFiles(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
    static QByteArray digest(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly)
                   ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1)
                   : QByteArray();
    }

    ScopedWorkDir dir;
};

TEST_F(BatchProcess, EncodesEveryTrackWithTheOptionsAndLeavesTheSettingsFileAlone) {
    const QString cue = makeDisc({2.0, 3.0, 2.5});
    const QString ini = "[Settings]\n; mine\nPrefix=From file\nBitrate=320\n";
    writeTextFile(dir.file("Tonvale.ini"), ini);
    const QByteArray before = digest(dir.file("Tonvale.ini"));
    struct Case {
        const char* name;
        QStringList options;
        QStringList files;
    } cases[] = {
        {"whole",
         {"--full", "--bitrate", "128"},
         {"Song.log", "Song.m3u8", "Song1.mp3", "Song2.mp3", "Song3.mp3"}},
        {"samples kept, no log",
         {"--sample", "1", "--fade", "1", "--keep-wav", "--no-log"},
         {"Song.m3u8", "Song1.mp3", "Song1.wav", "Song2.mp3", "Song2.wav", "Song3.mp3",
          "Song3.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir.file(c.name);
        QDir().mkpath(out);
        QString output;
        EXPECT_EQ(run(QStringList{"--device", cue, "--dir", out, "--prefix", "Song"} + c.options,
                      &output),
                  0)
            << output.toStdString();
        EXPECT_EQ(outputFiles(out), c.files);
        // Not a terminal: one line per status change, no progress.
        EXPECT_TRUE(output.contains("ripping track 3\n")) << output.toStdString();
        EXPECT_TRUE(output.contains("encoding <done>\n")) << output.toStdString();
        EXPECT_FALSE(output.contains('%')) << output.toStdString();
    }
    EXPECT_EQ(digest(dir.file("Tonvale.ini")), before);
}

// Previews: every option at its default gives the very files of a run
// without them; asked for, the reel appears beside the samples and the run
// says where.
TEST_F(BatchProcess, PreviewOptionsAtTheirDefaultsChangeNothingAndTheReelIsTold) {
    const QString cue = makeDisc({4.0, 3.0});
    const QStringList common = {"--device", cue, "--prefix", "Song",
                                "--sample", "2", "--fade",   "1"};
    const QString plain = dir.file("plain");
    const QString defaults = dir.file("defaults");
    const QString reel = dir.file("reel");
    for (const QString& out : {plain, defaults, reel}) {
        QDir().mkpath(out);
    }
    QString output;
    ASSERT_EQ(run(common + QStringList{"--dir", plain, "--no-log"}, &output), 0)
        << output.toStdString();
    ASSERT_EQ(run(common + QStringList{"--dir", defaults, "--no-log", "--sample-start", "0",
                                       "--fade-in", "0", "--loudness", "off", "--no-reel"},
                  &output),
              0)
        << output.toStdString();
    EXPECT_EQ(outputFiles(defaults), outputFiles(plain));
    for (const QString& name : outputFiles(plain)) {
        EXPECT_EQ(digest(defaults + "/" + name), digest(plain + "/" + name)) << name.toStdString();
    }

    ASSERT_EQ(run(common + QStringList{"--dir", reel, "--sample-start", "auto", "--fade-in", "1",
                                       "--loudness", "-16", "--reel"},
                  &output),
              0)
        << output.toStdString();
    EXPECT_EQ(outputFiles(reel), (QStringList{"Song-reel.cue", "Song-reel.mp3", "Song.log",
                                              "Song.m3u8", "Song1.mp3", "Song2.mp3"}));
    EXPECT_TRUE(output.contains("ripping <sampler reel>\n")) << output.toStdString();
    EXPECT_TRUE(output.contains("Reel: " + reel + "/Song-reel.mp3\n")) << output.toStdString();
    QFile log(reel + "/Song.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    for (const char* line :
         {"  Sample start: auto", "  Fade-in: 1 s\n", "  Loudness: every sample at -16.0 LUFS",
          "  Sample: from ", "  Sampler reel: made: 2 samples, 0:03.000 long\n"}) {
        EXPECT_TRUE(text.contains(line)) << line;
    }

    // The reel is made of samples.
    EXPECT_EQ(run({"--device", cue, "--dir", reel, "--full", "--reel"}, &output), 2);
    EXPECT_TRUE(output.contains("--reel is made of samples")) << output.toStdString();
}

TEST_F(BatchProcess, AMissingOutputFolderIsMadeAndAFileInItsPlaceIsRefused) {
    const QString cue = makeDisc({1.0});
    const QString nested = dir.file("a/b");
    EXPECT_EQ(run({"--device", cue, "--dir", nested, "--full"}), 0);
    EXPECT_EQ(outputFiles(nested), QStringList({"Track File Prefix.log", "Track File Prefix.m3u8",
                                                "Track File Prefix1.mp3"}));

    writeTextFile(dir.file("plain"), "not a folder");
    QString output;
    EXPECT_EQ(run({"--device", cue, "--dir", dir.file("plain")}, &output), 2);
    EXPECT_TRUE(output.contains("cannot use")) << output.toStdString();
}

// No drive, or a named image that is not there: exit 3, saying which, and
// nothing made.
TEST_F(BatchProcess, NoDriveGivesThree) {
    struct Case {
        QStringList device;
        const char* said;
    } cases[] = {
        {{"--device", dir.file("missing.cue")}, "`missing.cue` does not exist"},
        {{}, "no CD drive or no disc"},
    };
    for (const Case& c : cases) {
        QString output;
        EXPECT_EQ(run(c.device + QStringList{"--dir", dir.file("out")}, &output), 3);
        EXPECT_TRUE(output.contains(c.said)) << output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.file("out")));
    }
}

TEST_F(BatchProcess, InterruptStopsBothWorkersAndLeavesNoPartialFile) {
    const QString cue = makeDisc({90.0, 90.0, 90.0});
    const QString out = dir.file("out");
    QDir().mkpath(out);
    QProcess process;
    start(process, {"--device", cue, "--dir", out, "--full"});
    QByteArray seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            process.waitForReadyRead(50);
            seen += process.readAllStandardOutput();
            return seen.contains("encoding track 1");
        },
        kWaitMs))
        << seen.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);

    // Every track is a finished MP3, a whole WAV still waiting, or nothing
    // yet; the encode in progress left no MP3 behind.
    const qint64 wholeWav = 44 + qint64(90) * 176400;
    int mp3s = 0;
    for (int track = 1; track <= 3; ++track) {
        const QString base = out + "/Track File Prefix" + QString::number(track);
        const bool mp3 = QFile::exists(base + ".mp3");
        const bool wav = QFile::exists(base + ".wav");
        EXPECT_FALSE(mp3 && wav) << track;
        if (wav) {
            EXPECT_EQ(QFileInfo(base + ".wav").size(), wholeWav) << track;
        }
        mp3s += mp3 ? 1 : 0;
    }
    EXPECT_LT(mp3s, 3);
    EXPECT_FALSE(QFile::exists(out + "/Track File Prefix1.mp3"));  // cut short
    EXPECT_TRUE(QFile::exists(out + "/Track File Prefix1.wav"));
}

// The audio an MP3 file decodes to, as raw samples.
QByteArray decodedAudio(const QString& mp3) {
    QProcess decoder;
    decoder.start("mpg123", {"-q", "-s", mp3});
    if (!decoder.waitForFinished(kWaitMs) || decoder.exitCode() != 0) {
        return {};
    }
    return decoder.readAllStandardOutput();
}

// Two encoders give the files one gives, track by track, and the rows name
// both tracks in progress.
TEST_F(BatchProcess, TwoEncodersMakeTheSameFilesAsOne) {
    // The first two tracks long enough that the second is ripped while the
    // first is still being encoded, however busy the machine.
    const QString cue = makeDisc({20.0, 20.0, 2.5, 1.5});
    QString output;
    for (const char* jobs : {"1", "2"}) {
        EXPECT_EQ(run({"--device", cue, "--dir", dir.file(jobs), "--full", "--bitrate", "128",
                       "--jobs", jobs},
                      jobs == QString("2") ? &output : nullptr),
                  0);
    }
    EXPECT_TRUE(output.contains(QRegularExpression("encoding tracks [1-4], [1-4]\n")))
        << output.toStdString();
    EXPECT_EQ(outputFiles(dir.file("1")), outputFiles(dir.file("2")));
    for (int track = 1; track <= 4; ++track) {
        const QString name = "/Track File Prefix" + QString::number(track) + ".mp3";
        const QByteArray one = decodedAudio(dir.file("1") + name);
        EXPECT_FALSE(one.isEmpty()) << track;
        EXPECT_TRUE(one == decodedAudio(dir.file("2") + name)) << track;
    }
}

// By default the workers run at the program's own priority, so a busy
// machine does not starve a batch run; --nice N puts them N steps lower.
TEST_F(BatchProcess, WorkersRunAtTheProgramsPriorityUnlessToldToBeNicer) {
    const QString cue = makeDisc({30.0, 30.0, 30.0});
    const int own = getpriority(PRIO_PROCESS, 0);
    if (own > 12) {
        GTEST_SKIP() << "the tests run too nice already to tell";
    }
    for (const int steps : {0, 7}) {
        SCOPED_TRACE(steps);
        QProcess process;
        start(process, {"--device", cue, "--dir", dir.file("out"), "--full", "--overwrite",
                        "--jobs", "1", "--nice", QString::number(steps)});
        const QString tasks = "/proc/" + QString::number(process.processId()) + "/task";
        std::set<int> seen;
        while (process.state() != QProcess::NotRunning) {
            for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                errno = 0;
                const int nice = getpriority(PRIO_PROCESS, tid.toUInt());
                if (errno == 0) {
                    seen.insert(nice);
                }
            }
            process.waitForFinished(1);
        }
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(seen, (std::set<int>{own, own + steps}));
    }
}

// The command line "tonvale ARGS...".
CommandLine parse(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"tonvale"};
    argv.insert(argv.end(), args.begin(), args.end());
    return CommandLine::parse(static_cast<int>(argv.size()), argv.data());
}

TEST(BatchCommandLine, OptionsAreParsedOrRefusedWithAReason) {
    const CommandLine full =
        parse({"--batch", "--device", "a.cue", "--dir=/out", "--prefix", "P", "--sample", "12",
               "--fade", "3", "--full", "--bitrate", "128", "--max", "256", "--vbr", "--keep-wav"});
    ASSERT_EQ(full.action, CommandLine::Action::RunBatch);
    EXPECT_EQ(full.devices, std::vector<std::string>{"a.cue"});
    Settings settings;
    full.overrides.applyTo(settings);
    EXPECT_EQ(settings.BeginDir, "/out");
    EXPECT_EQ(settings.Prefix, "P");
    EXPECT_EQ(settings.Sample, "12");
    EXPECT_EQ(settings.Fade, "3");
    EXPECT_EQ(settings.Bitrate, "128");
    EXPECT_EQ(settings.Maxrate, "256");
    EXPECT_TRUE(settings.FullTrack && settings.VariableRate && settings.KeepWAV);

    // Every switch goes both ways, the last word winning; a sample length asks
    // for samples; a switch not given keeps the settings file's value.
    struct Switches {
        std::vector<const char*> args;
        bool fromFile;  // every switch's value in the settings file
        bool fullTrack, variableRate, keepWav, secureRead;
    } switches[] = {
        {{"--batch", "--sample", "10", "--cbr", "--no-keep-wav", "--no-secure"},
         true,
         false,
         false,
         false,
         false},
        {{"--batch", "--sample", "10", "--full", "--secure"}, false, true, false, false, true},
        {{"--batch", "--full", "--sample", "10"}, true, false, true, true, true},
        {{"--batch", "--vbr", "--cbr", "--keep-wav", "--no-secure", "--secure"},
         false,
         false,
         false,
         true,
         true},
        {{"--batch", "--secure", "--no-secure"}, true, true, true, true, false},
        {{"--batch"}, true, true, true, true, true},
        {{"--batch"}, false, false, false, false, false},
    };
    for (const Switches& c : switches) {
        Settings fromFile;
        fromFile.FullTrack = fromFile.VariableRate = fromFile.KeepWAV = fromFile.SecureRead =
            c.fromFile;
        parse(c.args).overrides.applyTo(fromFile);
        EXPECT_EQ(fromFile.FullTrack, c.fullTrack) << c.args.size();
        EXPECT_EQ(fromFile.VariableRate, c.variableRate) << c.args.size();
        EXPECT_EQ(fromFile.KeepWAV, c.keepWav) << c.args.size();
        EXPECT_EQ(fromFile.SecureRead, c.secureRead) << c.args.size();
        EXPECT_EQ(fromFile.ripSettings().secureRead, c.secureRead) << c.args.size();
    }

    // --verify goes both ways over the Verify key, and the rip request takes it.
    struct VerifySwitch {
        std::vector<const char*> args;
        bool fromFile;
        bool verify;
    } verifySwitches[] = {
        {{"--batch", "--verify"}, false, true},
        {{"--batch", "--no-verify"}, true, false},
        {{"--batch", "--verify", "--no-verify"}, false, false},
        {{"--batch"}, true, true},
        {{"--batch"}, false, false},
    };
    for (const VerifySwitch& c : verifySwitches) {
        Settings fromFile;
        fromFile.Verify = c.fromFile;
        parse(c.args).overrides.applyTo(fromFile);
        EXPECT_EQ(fromFile.Verify, c.verify) << c.args.size();
        EXPECT_EQ(tonvale::coordination::ripRequestOf(fromFile.ripSettings(), 0).verify, c.verify)
            << c.args.size();
    }

    struct Refused {
        std::vector<const char*> args;
        const char* reason;
    } refused[] = {
        {{"--batch", "--sample", "abc"}, "--sample needs a number"},
        {{"--batch", "--bitrate", "1234567890"}, "--bitrate needs a number"},
        {{"--batch", "--fade"}, "--fade needs a number"},
        {{"--batch", "--full=1"}, "--full takes no value"},
        {{"--batch", "--no-keep-wav=0"}, "--no-keep-wav takes no value"},
        {{"--batch", "--secure=1"}, "--secure takes no value"},
        {{"--full"}, "--full works with --batch only"},
        {{"--no-secure"}, "--no-secure works with --batch only"},
        {{"--batch", "--verify=1"}, "--verify takes no value"},
        {{"--verify"}, "--verify works with --batch only"},
        {{"--batch", "--frobnicate"}, "unknown argument: --frobnicate"},
    };
    for (const Refused& r : refused) {
        const CommandLine line = parse(r.args);
        EXPECT_EQ(line.action, CommandLine::Action::Refuse) << r.reason;
        EXPECT_NE(line.error.find(r.reason), std::string::npos) << line.error;
    }
}

// The log goes both ways over the settings file's WriteLog; --accuraterip
// names a file for one batch run.
TEST(BatchCommandLine, LogSwitchesAndTheAccurateRipFile) {
    struct Case {
        std::vector<const char*> args;
        bool fromFile, writeLog;
    } cases[] = {
        {{"--batch", "--no-log"}, true, false},
        {{"--batch", "--no-log", "--log"}, false, true},
        {{"--batch"}, false, false},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.WriteLog = c.fromFile;
        const CommandLine line = parse(c.args);
        ASSERT_EQ(line.action, CommandLine::Action::RunBatch);
        line.overrides.applyTo(settings);
        EXPECT_EQ(settings.WriteLog, c.writeLog) << c.args.size();
    }
    EXPECT_EQ(parse({"--batch", "--accuraterip", "dBAR.bin"}).accurateRipFile, "dBAR.bin");
    EXPECT_FALSE(parse({"--batch"}).accurateRipFile.has_value());
    EXPECT_EQ(parse({"--batch", "--accuraterip"}).error, "--accuraterip needs a value");
    EXPECT_EQ(parse({"--accuraterip=x.bin"}).error, "--accuraterip works with --batch only");
}

// --find-offset is a switch of the batch mode; --offset marks the offset as
// given, so that it wins over one found for the drive's model.
TEST(BatchCommandLine, FindOffsetAndWhereTheOffsetComesFrom) {
    EXPECT_EQ(parse({"--batch", "--find-offset", "--accuraterip", "r.bin"}).findOffset, true);
    EXPECT_FALSE(parse({"--batch"}).findOffset.has_value());
    EXPECT_EQ(parse({"--batch", "--find-offset=1"}).error, "--find-offset takes no value");
    EXPECT_EQ(parse({"--find-offset"}).error, "--find-offset works with --batch only");

    RipSettings given;
    given.readOffsetSource = tonvale::pipeline::ReadOffsetSource::SettingsKey;
    parse({"--batch", "--offset", "-30"}).overrides.applyRunOptionsTo(given);
    EXPECT_EQ(given.readOffset, -30);
    EXPECT_EQ(given.readOffsetSource, tonvale::pipeline::ReadOffsetSource::Given);
    RipSettings notGiven;
    notGiven.readOffsetSource = tonvale::pipeline::ReadOffsetSource::SettingsKey;
    parse({"--batch"}).overrides.applyRunOptionsTo(notGiven);
    EXPECT_EQ(notGiven.readOffsetSource, tonvale::pipeline::ReadOffsetSource::SettingsKey);
}

// The tags and the playlist go both ways over the settings file; --name and
// --overwrite have no key and hold for the run alone, the batch mode
// replacing nothing unless told to.
TEST(BatchCommandLine, TagsPlaylistNamesAndOverwrite) {
    struct Case {
        std::vector<const char*> args;
        bool fromFile;  // WriteTags and WritePlaylist in the settings file
        bool writeTags, writePlaylist;
        std::string nameTemplate;
        bool replaceFiles;
    } cases[] = {
        {{"--batch"}, true, true, true, "", false},
        {{"--batch"}, false, false, false, "", false},
        {{"--batch", "--no-tags", "--no-playlist"}, true, false, false, "", false},
        {{"--batch", "--tags", "--playlist", "--overwrite"}, false, true, true, "", true},
        {{"--batch", "--overwrite", "--no-overwrite", "--no-tags", "--tags"},
         false,
         true,
         false,
         "",
         false},
        {{"--batch", "--name", "{nn} {title}"}, true, true, true, "{nn} {title}", false},
        {{"--batch", "--name={prefix}{n}", "--name", "{title}"},
         true,
         true,
         true,
         "{title}",
         false},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse(c.args);
        ASSERT_EQ(line.action, CommandLine::Action::RunBatch) << line.error;
        Settings settings;
        settings.WriteTags = settings.WritePlaylist = c.fromFile;
        line.overrides.applyTo(settings);
        EXPECT_EQ(settings.WriteTags, c.writeTags) << c.args.size();
        EXPECT_EQ(settings.WritePlaylist, c.writePlaylist) << c.args.size();
        RipSettings rip = settings.ripSettings();
        line.overrides.applyRunOptionsTo(rip);
        EXPECT_EQ(rip.writeTags, c.writeTags);
        EXPECT_EQ(rip.writePlaylist, c.writePlaylist);
        EXPECT_EQ(rip.nameTemplate, c.nameTemplate);
        EXPECT_EQ(rip.replaceFiles, c.replaceFiles);
    }

    struct Refused {
        std::vector<const char*> args;
        const char* reason;
    } refused[] = {
        {{"--batch", "--name"}, "--name needs a value"},
        {{"--batch", "--name="}, "--name needs a value"},
        {{"--batch", "--name", "{nn} {year}"}, "--name: unknown field {year}"},
        {{"--batch", "--name", "{artist}/{title}"}, "--name: the name template may not contain"},
        {{"--batch", "--tags=1"}, "--tags takes no value"},
        {{"--overwrite"}, "--overwrite works with --batch only"},
        {{"--name", "{n}"}, "--name works with --batch only"},
    };
    for (const Refused& r : refused) {
        const CommandLine line = parse(r.args);
        EXPECT_EQ(line.action, CommandLine::Action::Refuse) << r.reason;
        EXPECT_NE(line.error.find(r.reason), std::string::npos) << line.error;
    }
    // Every option, both ways, is in the help.
    for (const char* option :
         {"--tags", "--no-tags", "--playlist", "--no-playlist", "--name", "--overwrite",
          "--no-overwrite", "{nn}", "{title}", "{artist}", "{album}", "{prefix}"}) {
        EXPECT_NE(CommandLine::usage().find(option), std::string::npos) << option;
    }
}

TEST(BatchCommandLine, PreviewOptionsAreTakenOrRefusedWithAReason) {
    const auto parseBatch = [](std::vector<const char*> args) {
        args.insert(args.begin(), "--batch");
        return parse(args);
    };
    struct Taken {
        std::vector<const char*> args;
        const char* start;
        int fadeIn;
        const char* loudness;
        bool reel;
    } taken[] = {
        // The settings file says: start 5, fade-in 2, -20 LUFS, no reel.
        {{}, "5", 2, "-20", false},
        {{"--sample-start", "auto", "--fade-in=0", "--reel"}, "auto", 0, "-20", true},
        {{"--sample-start=12", "--loudness", "-14.5"}, "12", 2, "-14.5", false},
        {{"--loudness", "off", "--reel", "--no-reel"}, "5", 2, "", false},
        {{"--loudness=-16", "--fade-in", "3"}, "5", 3, "-16", false},
    };
    for (const Taken& c : taken) {
        const CommandLine line = parseBatch(c.args);
        ASSERT_EQ(line.action, CommandLine::Action::RunBatch) << line.error;
        Settings settings;
        settings.SampleStart = "5";
        settings.FadeIn = 2;
        settings.SampleLoudness = "-20";
        line.overrides.applyTo(settings);
        const RipSettings rip = settings.ripSettings();
        EXPECT_EQ(rip.sampleStart, c.start);
        EXPECT_EQ(rip.fadeIn, c.fadeIn);
        EXPECT_EQ(rip.sampleLoudness, c.loudness);
        EXPECT_EQ(rip.sampleReel, c.reel);
    }
    struct Refused {
        std::vector<const char*> args;
        const char* reason;
    } refused[] = {
        {{"--sample-start"}, "--sample-start needs a number of seconds or auto"},
        {{"--sample-start", "soon"}, "needs \"auto\" or a number of seconds of 1 to 9 digits"},
        {{"--sample-start", "-3"}, "not \"-3\""},
        {{"--fade-in", "x"}, "--fade-in needs a number of 1 to 9 digits"},
        {{"--loudness", "loud"}, "--loudness needs a loudness in LUFS from -70 to 0"},
        {{"--loudness", "3"}, "not \"3\""},
        {{"--loudness=-90"}, "not \"-90\""},
        {{"--reel=yes"}, "--reel takes no value"},
    };
    for (const Refused& r : refused) {
        const CommandLine line = parseBatch(r.args);
        EXPECT_EQ(line.action, CommandLine::Action::Refuse) << r.reason;
        EXPECT_NE(line.error.find(r.reason), std::string::npos) << line.error;
    }
    const char* window[] = {"tonvale", "--reel"};
    EXPECT_EQ(CommandLine::parse(2, window).error, "--reel works with --batch only");
    for (const char* option : {"--sample-start S", "--fade-in N", "--loudness LUFS", "--reel"}) {
        EXPECT_NE(CommandLine::usage().find(option), std::string::npos) << option;
    }
}

// --offset takes a signed number of samples for one run; without it the
// settings file's offset stands.
TEST(BatchCommandLine, OffsetIsASignedNumberOfSamples) {
    struct Taken {
        std::vector<const char*> args;
        int offset;  // with 12 in the settings file
    } taken[] = {
        {{"--batch", "--offset", "30"}, 30},
        {{"--batch", "--offset", "-30"}, -30},
        {{"--batch", "--offset=-667", "--full"}, -667},
        {{"--batch", "--offset=+6"}, 6},
        {{"--batch", "--offset", "0"}, 0},
        {{"--batch", "--offset", "-999999999"}, -999999999},
        {{"--batch", "--offset", "5", "--offset", "-7"}, -7},
        {{"--batch", "--full"}, 12},
    };
    for (const Taken& c : taken) {
        const CommandLine line = parse(c.args);
        ASSERT_EQ(line.action, CommandLine::Action::RunBatch) << line.error;
        Settings settings;
        settings.ReadOffset = 12;
        line.overrides.applyTo(settings);
        EXPECT_EQ(settings.ReadOffset, c.offset) << c.args.back();
        EXPECT_EQ(settings.ripSettings().readOffset, c.offset);
    }

    struct Refused {
        std::vector<const char*> args;
        const char* reason;
    } refused[] = {
        {{"--batch", "--offset"}, "--offset needs a number of samples"},
        {{"--batch", "--offset="}, "--offset needs a number of samples"},
        {{"--batch", "--offset", "abc"}, "--offset needs a number of samples of 1 to 9 digits"},
        {{"--batch", "--offset", "-"}, "--offset needs a number of samples of 1 to 9 digits"},
        {{"--batch", "--offset", "--30"}, "not \"--30\""},
        {{"--batch", "--offset", "3.5"}, "not \"3.5\""},
        {{"--batch", "--offset", "1234567890"}, "not \"1234567890\""},
        {{"--batch", "--offset", "--full"}, "not \"--full\""},
        {{"--offset", "30"}, "--offset works with --batch only"},
    };
    for (const Refused& r : refused) {
        const CommandLine line = parse(r.args);
        EXPECT_EQ(line.action, CommandLine::Action::Refuse) << r.reason;
        EXPECT_NE(line.error.find(r.reason), std::string::npos) << line.error;
    }
}

// --jobs overrides EncodeJobs for one run; --nice is the workers' own.
TEST(BatchCommandLine, JobsAndNiceAreCountsInTheirRange) {
    struct Taken {
        std::vector<const char*> args;
        std::optional<int> jobs;  // with 3 in the settings file
        std::optional<int> nice;
    } taken[] = {
        {{"--batch", "--jobs", "2"}, 2, std::nullopt},
        {{"--batch", "--jobs=0"}, 0, std::nullopt},
        {{"--batch", "--jobs", "99", "--nice", "19"}, 99, 19},
        {{"--batch", "--nice=0"}, 3, 0},
        {{"--batch"}, 3, std::nullopt},
    };
    for (const Taken& c : taken) {
        const CommandLine line = parse(c.args);
        ASSERT_EQ(line.action, CommandLine::Action::RunBatch) << line.error;
        Settings settings;
        settings.EncodeJobs = 3;
        line.overrides.applyTo(settings);
        EXPECT_EQ(settings.EncodeJobs, c.jobs) << c.args.back();
        EXPECT_EQ(line.workerNice, c.nice) << c.args.back();
    }
    struct Refused {
        std::vector<const char*> args;
        const char* reason;
    } refused[] = {
        {{"--batch", "--jobs", "100"},
         "--jobs needs a number from 0 to 99 (0: one per core), not \"100\""},
        {{"--batch", "--jobs", "-1"}, "--jobs needs a number from 0 to 99"},
        {{"--batch", "--jobs", "two"}, "not \"two\""},
        {{"--batch", "--jobs"}, "--jobs needs a number"},
        {{"--batch", "--nice", "20"}, "--nice needs a number from 0 to 19, not \"20\""},
        {{"--batch", "--nice="}, "--nice needs a number"},
        {{"--jobs", "2"}, "--jobs works with --batch only"},
        {{"--nice", "5"}, "--nice works with --batch only"},
    };
    for (const Refused& r : refused) {
        const CommandLine line = parse(r.args);
        EXPECT_EQ(line.action, CommandLine::Action::Refuse) << r.reason;
        EXPECT_NE(line.error.find(r.reason), std::string::npos) << line.error;
    }
}

// --max-retries overrides MaxRetries for one run, and reaches the request.
TEST(BatchCommandLine, MaxRetriesIsACountFromZeroToAThousand) {
    struct Taken {
        std::vector<const char*> args;
        int retries;  // with 5 in the settings file
    } taken[] = {
        {{"--batch", "--max-retries", "2"}, 2},
        {{"--batch", "--max-retries=0", "--secure"}, 0},
        {{"--batch", "--max-retries", "1000"}, 1000},
        {{"--batch"}, 5},
    };
    for (const Taken& c : taken) {
        const CommandLine line = parse(c.args);
        ASSERT_EQ(line.action, CommandLine::Action::RunBatch) << line.error;
        Settings settings;
        settings.MaxRetries = 5;
        line.overrides.applyTo(settings);
        EXPECT_EQ(settings.MaxRetries, c.retries) << c.args.back();
        EXPECT_EQ(ripRequestOf(settings.ripSettings(), 0).maxRetries, c.retries);
    }
    struct Refused {
        std::vector<const char*> args;
        const char* reason;
    } refused[] = {
        {{"--batch", "--max-retries", "1001"},
         "--max-retries needs a number from 0 to 1000, not \"1001\""},
        {{"--batch", "--max-retries", "-1"}, "--max-retries needs a number from 0 to 1000"},
        {{"--batch", "--max-retries="}, "--max-retries needs a number"},
        {{"--max-retries", "3"}, "--max-retries works with --batch only"},
    };
    for (const Refused& r : refused) {
        const CommandLine line = parse(r.args);
        EXPECT_EQ(line.action, CommandLine::Action::Refuse) << r.reason;
        EXPECT_NE(line.error.find(r.reason), std::string::npos) << line.error;
    }
}

// The lookups go both ways over the settings file's Lookup and Cover; the
// servers replace the file's for one run; --release names a release for the
// run alone, and asks the network even where the file turns it off.
TEST(BatchCommandLine, LookupOptionsOverTheSettingsFile) {
    const std::string mbid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    const std::string releaseInline = "--release=" + mbid;
    struct Taken {
        std::vector<const char*> args;
        bool fromFile;  // Lookup and Cover in the settings file
        bool lookup, cover;
        std::string release;
        // Empty: the settings file's.
        std::string musicBrainz = {}, gnudb = {}, coverArt = {}, accurateRip = {};
    } taken[] = {
        {{"--batch"}, true, true, true, ""},
        {{"--batch"}, false, false, false, ""},
        {{"--batch", "--no-lookup", "--no-cover"}, true, false, false, ""},
        {{"--batch", "--no-lookup", "--lookup", "--cover"}, false, true, true, ""},
        {{"--batch", "--release", mbid.c_str()}, false, true, false, mbid},
        {{"--batch", "--lookup", releaseInline.c_str(), "--no-cover"}, true, true, false, mbid},
        {{"--batch", "--musicbrainz-server", "http://127.0.0.1:8080/mb/",
          "--gnudb-server=http://[::1]:9", "--coverart-server", "https://localhost",
          "--accuraterip-server", "http://127.0.0.1:81"},
         true,
         true,
         true,
         "",
         "http://127.0.0.1:8080/mb/",
         "http://[::1]:9",
         "https://localhost",
         "http://127.0.0.1:81"},
    };
    for (const Taken& c : taken) {
        SCOPED_TRACE(c.args.back());
        const CommandLine line = parse(c.args);
        ASSERT_EQ(line.action, CommandLine::Action::RunBatch) << line.error;
        Settings settings;
        settings.Lookup = settings.Cover = c.fromFile;
        settings.MusicBrainzServer = "http://127.0.0.1/mb-file";
        settings.GnudbServer = "http://127.0.0.1/gnudb-file";
        settings.CoverArtServer = "http://127.0.0.1/caa-file";
        settings.AccurateRipServer = "http://127.0.0.1/ar-file";
        line.overrides.applyTo(settings);
        RipSettings rip = settings.ripSettings();
        line.overrides.applyRunOptionsTo(rip);
        const auto orFile = [](const std::string& given, const char* file) {
            return given.empty() ? std::string(file) : given;
        };
        const RipRequest request = ripRequestOf(rip, 0);
        EXPECT_EQ(request.lookup.enabled, c.lookup);
        EXPECT_EQ(request.lookup.cover, c.cover);
        EXPECT_EQ(request.lookup.release, c.release);
        EXPECT_EQ(request.lookup.musicBrainzServer, orFile(c.musicBrainz, "http://127.0.0.1/mb-file"));
        EXPECT_EQ(request.lookup.gnudbServer, orFile(c.gnudb, "http://127.0.0.1/gnudb-file"));
        EXPECT_EQ(request.lookup.coverArtServer, orFile(c.coverArt, "http://127.0.0.1/caa-file"));
        EXPECT_EQ(request.lookup.accurateRipServer, orFile(c.accurateRip, "http://127.0.0.1/ar-file"));
    }

    struct Refused {
        std::vector<const char*> args;
        const char* reason;
    } refused[] = {
        {{"--batch", "--release"}, "--release needs a release MBID"},
        {{"--batch", "--release", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},
         "--release needs a MusicBrainz release ID"},
        {{"--batch", "--release", "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d"}, "not \"0a1b2c3d4e5f"},
        {{"--batch", "--release", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4"}, "release ID"},
        {{"--batch", "--release", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d0"}, "release ID"},
        {{"--batch", "--release", "0a1b2c3d-4e5f-4a6b-8c7d_9e0f1a2b3c4d"}, "release ID"},
        {{"--batch", "--release", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g"}, "release ID"},
        {{"--batch", "--no-lookup", "--release", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
         "--release needs lookups, which --no-lookup turns off"},
        {{"--batch", "--release", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "--no-lookup"},
         "--release needs lookups"},
        {{"--batch", "--lookup=0"}, "--lookup takes no value"},
        {{"--batch", "--no-cover=1"}, "--no-cover takes no value"},
        {{"--no-lookup"}, "--no-lookup works with --batch only"},
        {{"--cover"}, "--cover works with --batch only"},
        {{"--musicbrainz-server", "http://x"}, "--musicbrainz-server works with --batch only"},
        {{"--batch", "--musicbrainz-server"}, "--musicbrainz-server needs a server address"},
        {{"--batch", "--gnudb-server="}, "--gnudb-server needs a server address"},
        {{"--batch", "--coverart-server", "ftp://host"},
         "--coverart-server needs an http:// or https:// address of a server"},
        {{"--batch", "--accuraterip-server", "www.accuraterip.com"}, "not \"www.accuraterip.com\""},
    };
    for (const Refused& r : refused) {
        const CommandLine line = parse(r.args);
        EXPECT_EQ(line.action, CommandLine::Action::Refuse) << r.reason;
        EXPECT_NE(line.error.find(r.reason), std::string::npos) << line.error;
    }

    // What passes for a server's address: a host after http:// or https://,
    // a port and a path at most; nothing the requests' own path and query
    // could not follow, no credentials, nothing beyond ASCII.
    struct Url {
        const char* url;
        bool valid;
    } urls[] = {
        {"https://musicbrainz.org", true},
        {"http://www.accuraterip.com", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.0.0.1:8080/", true},
        {"http://127.0.0.1:8080/mb/ws-mirror", true},
        {"http://[::1]:65535", true},
        {"http://[::1]", true},
        {"http://mirror-1.example.org/path_with.dots~x", true},
        {"", false},
        {"http://", false},
        {"https:///path", false},
        {"musicbrainz.org", false},
        {"ftp://musicbrainz.org", false},
        {"HTTP://musicbrainz.org", false},
        {"file:///etc/passwd", false},
        {"http://host:0", false},
        {"http://host:65536", false},
        {"http://host:", false},
        {"http://host:80x", false},
        {"http://user:secret@host", false},
        {"http://host/path?query=1", false},
        {"http://host/#fragment", false},
        {"http://ho st", false},
        {"http://host/a b", false},
        {"http://host/a\tb", false},
        {"http://host\n/", false},
        {"http://h\xC3\xA9st", false},
        {"http://host/\xC3\xA9", false},
        {"http://.host", false},
        {"http://-host", false},
        {"http://ho..st", false},
        {"http://[::1", false},
        {"http://[]", false},
        {"http://ho_st", false},
    };
    for (const Url& u : urls) {
        const std::string arg = std::string("--musicbrainz-server=") + u.url;
        const CommandLine line = parse({"--batch", arg.c_str()});
        EXPECT_EQ(line.action == CommandLine::Action::RunBatch, u.valid) << u.url;
    }
    // A server address of any length the requests can carry, and no longer.
    const std::string longPath = "http://host/" + std::string(1000, 'p');
    EXPECT_EQ(parse({"--batch", "--gnudb-server", longPath.c_str()}).action,
              CommandLine::Action::RunBatch);
    const std::string tooLong = "http://host/" + std::string(1100, 'p');
    EXPECT_EQ(parse({"--batch", "--gnudb-server", tooLong.c_str()}).action,
              CommandLine::Action::Refuse);

    for (const char* option : {"--lookup", "--no-lookup", "--release MBID", "--cover", "--no-cover",
                               "--musicbrainz-server URL", "--gnudb-server URL",
                               "--coverart-server URL", "--accuraterip-server URL"}) {
        EXPECT_NE(CommandLine::usage().find(option), std::string::npos) << option;
    }
}

// The estimate of the time left, on a clock the test moves: nothing until
// both stages have been measured, then the audio still to do at the rates
// measured, whether the encoders or the drive hold the run up.
TEST(TimeLeft, ComesFromTheMeasuredRatesAndTheAudioStillToDo) {
    constexpr uint64_t kMB = 1000000;
    double now = 100.0;
    const auto at = [&](double t) { now = 100.0 + t; };
    struct Event {
        double at;
        Stage stage;
        int32_t track;
        double done;
        bool ended;
    };
    struct Case {
        const char* name;
        std::vector<uint64_t> tracks;
        std::vector<Event> events;
        double askAt;
        std::optional<double> left;
    } cases[] = {
        // An image rips at once; one encoder does 1 MB/s: 3 tracks of 10 MB
        // take 30 s, 2 of them done at 2 s in.
        {"one encoder, fast rip",
         {10 * kMB, 10 * kMB, 10 * kMB},
         {{0.0, Stage::Rip, 0, 0, false},
          {0.1, Stage::Rip, 0, 1, true},
          {0.1, Stage::Encode, 0, 0, false},
          {0.2, Stage::Rip, 1, 1, true},
          {0.3, Stage::Rip, 2, 1, true},
          {2.1, Stage::Encode, 0, 0.2, false}},
         2.1,
         28.0},
        // Half a second into the run nothing is measured well enough yet.
        {"too early to tell",
         {10 * kMB, 10 * kMB, 10 * kMB},
         {{0.0, Stage::Rip, 0, 0, false},
          {0.1, Stage::Rip, 0, 1, true},
          {0.1, Stage::Encode, 0, 0, false},
          {0.3, Stage::Encode, 0, 0.02, false}},
         0.3,
         std::nullopt},
        // Two encoders at 1 MB/s each: 26 MB left at 2 MB/s.
        {"two encoders",
         {10 * kMB, 10 * kMB, 10 * kMB},
         {{0.0, Stage::Rip, 0, 1, true},
          {0.0, Stage::Rip, 1, 1, true},
          {0.0, Stage::Rip, 2, 1, true},
          {0.0, Stage::Encode, 0, 0, false},
          {0.0, Stage::Encode, 1, 0, false},
          {2.0, Stage::Encode, 0, 0.2, false},
          {2.0, Stage::Encode, 1, 0.2, false}},
         2.0,
         13.0},
        // The last track alone is left: 10 MB at one encoder's 1 MB/s, not
        // at the 2 MB/s of two.
        {"one track left for two encoders",
         {10 * kMB, 20 * kMB},
         {{0.0, Stage::Rip, 0, 1, true},
          {0.0, Stage::Rip, 1, 1, true},
          {0.0, Stage::Encode, 0, 0, false},
          {0.0, Stage::Encode, 1, 0, false},
          {10.0, Stage::Encode, 0, 1, true},
          {10.0, Stage::Encode, 1, 0.5, false}},
         10.0,
         10.0},
        // A drive at 1 MB/s holds the run up: 18 MB still to read, then the
        // last track's 2 s of encoding at 5 MB/s.
        {"slow drive",
         {10 * kMB, 10 * kMB, 10 * kMB},
         {{0.0, Stage::Rip, 0, 0, false},
          {10.0, Stage::Rip, 0, 1, true},
          {10.0, Stage::Encode, 0, 0, false},
          {12.0, Stage::Encode, 0, 1, true},
          {12.0, Stage::Rip, 1, 0.2, false}},
         12.0,
         20.0},
        // A track that will not be encoded is no longer work to do.
        {"a failed rip",
         {10 * kMB, 10 * kMB},
         {{0.0, Stage::Rip, 0, 1, true},
          {0.0, Stage::Rip, 1, 0, true},
          {0.0, Stage::Encode, 1, 0, true},
          {0.0, Stage::Encode, 0, 0, false},
          {2.0, Stage::Encode, 0, 0.2, false}},
         2.0,
         8.0},
        {"all done",
         {10 * kMB},
         {{0.0, Stage::Rip, 0, 1, true},
          {0.0, Stage::Encode, 0, 0, false},
          {2.0, Stage::Encode, 0, 1, true}},
         2.0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        at(0);
        TimeLeftEstimate estimate([&] { return now; });
        estimate.setTracks(c.tracks);
        for (const Event& e : c.events) {
            at(e.at);
            estimate.progress(e.stage, e.track, e.done, e.ended);
        }
        at(c.askAt);
        const std::optional<double> left = estimate.secondsLeft();
        ASSERT_EQ(left.has_value(), c.left.has_value());
        if (left) {
            EXPECT_NEAR(*left, *c.left, 0.01);
        }
    }
}

// On a terminal a row is drawn once the whole notification is handled: a
// new track never shows with the last one's percentage, and a track's last
// drawing shows it finished at 100%, not at its last throttled report.
TEST(ConsoleRows, ANewTrackStartsAtZeroAndAFinishedOneShowsAHundred) {
    RipSettings settings;
    settings.encodeJobs = 1;
    RequestList requests(1);
    requests[0].jobs.resize(2);
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    double now = 0;
    ConsoleView view(settings, requests, out, true, [&] { return now; });
    // As the coordination tells track 1 ripping, finishing, then track 2.
    view.setRipStatus("track 1");
    view.setRipProgress(0);
    view.trackProgress(Stage::Rip, 0, 0, false);
    view.tick();
    view.setRipProgress(97);
    view.tick();  // within a tenth of a second: not drawn
    view.trackProgress(Stage::Rip, 0, 1.0, true);
    view.tick();
    view.setRipStatus("track 2");
    view.setRipProgress(0);
    view.trackProgress(Stage::Rip, 1, 0, false);
    view.tick();
    std::fclose(out);
    const std::string drawn(buffer, size);
    std::free(buffer);

    std::vector<std::string> ripRows;
    for (size_t at = drawn.find("ripping "); at != std::string::npos;
         at = drawn.find("ripping ", at + 1)) {
        ripRows.push_back(drawn.substr(at, drawn.find('\n', at) - at));
    }
    EXPECT_EQ(ripRows, (std::vector<std::string>{"ripping track 1 [          ] 0%",
                                                 "ripping track 1 [##########] 100%",
                                                 "ripping track 2 [          ] 0%"}));
}

TEST(ConsoleRows, BarPercentAndClock) {
    EXPECT_EQ(ConsoleView::row("ripping", "track 3", 48), "ripping track 3 [####      ] 48%");
    EXPECT_EQ(ConsoleView::row("encoding", "<done>", 0), "encoding <done> [          ] 0%");
    EXPECT_EQ(ConsoleView::row("ripping", "track 1", 100), "ripping track 1 [##########] 100%");
    EXPECT_EQ(ConsoleView::clock(std::chrono::seconds(65)), "1:05");
    EXPECT_EQ(ConsoleView::clock(std::chrono::seconds(3725)), "1:02:05");
}

}  // namespace
