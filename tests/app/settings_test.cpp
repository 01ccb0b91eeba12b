#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/coordination/rip_settings.h"
#include "app/settings.h"
#include "app_test_support.h"

using namespace tonvale::coordination;

namespace {

const QStringList kDefaultFile = {
    "[Settings]",   "BeginDir = ./", "Prefix = Track File Prefix",
    "Fade = 5",     "Sample = 30",   "Bitrate = 96",
    "Maxrate = 96", "FullTrack = 0", "VariableRate = 0",
    "KeepWAV = 0",
};

TEST(Settings, FirstStartWithoutFileGivesDefaultsAndSaveWritesNineKeysInOrder) {
    ScopedWorkDir dir;
    Settings settings;
    settings.load();
    EXPECT_EQ(settings.BeginDir, "./");
    EXPECT_EQ(settings.Prefix, "Track File Prefix");
    EXPECT_EQ(settings.Fade, "5");
    EXPECT_EQ(settings.Sample, "30");
    EXPECT_EQ(settings.Bitrate, "96");
    EXPECT_EQ(settings.Maxrate, "96");
    EXPECT_FALSE(settings.FullTrack);
    EXPECT_FALSE(settings.VariableRate);
    EXPECT_FALSE(settings.KeepWAV);
    EXPECT_FALSE(QFile::exists(dir.file("Tonvale.ini")));

    settings.save();
    EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), kDefaultFile);
}

struct LoadCase {
    const char* name;
    std::string file;
    std::function<std::string(const Settings&)> field;
    std::string expected;
};

// Keeps test names short in the test list.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

std::string flag(bool on) {
    return on ? "true" : "false";
}

class SettingsLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoad, ReadsTheFieldAsExpected) {
    ScopedWorkDir dir;
    writeTextFile(dir.file("Tonvale.ini"), QString::fromStdString(GetParam().file));
    Settings settings;
    settings.load();
    EXPECT_EQ(GetParam().field(settings), GetParam().expected);
}

const std::string k70 = std::string(60, 'p') + "0123456789";

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLoad,
    testing::Values(
        LoadCase{"EmptyTextKeepsDefault", "[Settings]\nFade=\n",
                 [](const Settings& s) { return s.Fade; }, "5"},
        LoadCase{"MissingKeyKeepsDefault", "[Settings]\nPrefix=Mine\n",
                 [](const Settings& s) { return s.Bitrate; }, "96"},
        LoadCase{"ValueIsTrimmed", "[Settings]\nPrefix =   Two words  \n",
                 [](const Settings& s) { return s.Prefix; }, "Two words"},
        LoadCase{"NamesIgnoreCase", "[settings]\nmaxrate=320\n",
                 [](const Settings& s) { return s.Maxrate; }, "320"},
        LoadCase{"OtherSectionIsIgnored", "[Other]\nSample=12\n",
                 [](const Settings& s) { return s.Sample; }, "30"},
        LoadCase{"SwitchOneIsTrue", "[Settings]\nFullTrack=1\n",
                 [](const Settings& s) { return flag(s.FullTrack); }, "true"},
        LoadCase{"SwitchTwoIsFalse", "[Settings]\nFullTrack=2\n",
                 [](const Settings& s) { return flag(s.FullTrack); }, "false"},
        LoadCase{"SwitchWordIsFalse", "[Settings]\nKeepWAV=true\n",
                 [](const Settings& s) { return flag(s.KeepWAV); }, "false"},
        LoadCase{"SwitchWithTrailingTextReadsItsNumber", "[Settings]\nVariableRate=1x\n",
                 [](const Settings& s) { return flag(s.VariableRate); }, "true"},
        LoadCase{"OverlongPrefixIsCut", "[Settings]\nPrefix=" + k70 + "\n",
                 [](const Settings& s) { return s.Prefix; }, k70.substr(0, 64)},
        LoadCase{"OverlongNumberIsCut", "[Settings]\nSample=12345678901234\n",
                 [](const Settings& s) { return s.Sample; }, "123456789"},
        // Cut, it would name a parent folder the user never chose.
        LoadCase{"OverlongDirectoryIsKeptWhole",
                 "[Settings]\nBeginDir=" + std::string(300, 'd') + "\n",
                 [](const Settings& s) { return s.BeginDir; }, std::string(300, 'd')},
        LoadCase{"CutKeepsWholeCharacters", "[Settings]\nFade=12345678\xC3\xA9\xC3\xA9\n",
                 [](const Settings& s) { return s.Fade; }, "12345678\xC3\xA9"},
        LoadCase{"ReadOffsetMissingIsZero", "[Settings]\nFade=3\n",
                 [](const Settings& s) { return std::to_string(s.ReadOffset); }, "0"},
        LoadCase{"ReadOffsetNegative", "[Settings]\nReadOffset = -667\n",
                 [](const Settings& s) { return std::to_string(s.ReadOffset); }, "-667"},
        LoadCase{"ReadOffsetWithPlusSign", "[Settings]\nreadoffset=+30\n",
                 [](const Settings& s) { return std::to_string(s.ReadOffset); }, "30"},
        LoadCase{"ReadOffsetNotANumberIsZero", "[Settings]\nReadOffset=late\n",
                 [](const Settings& s) { return std::to_string(s.ReadOffset); }, "0"},
        LoadCase{"ReadOffsetEmptyIsZero", "[Settings]\nReadOffset=\n",
                 [](const Settings& s) { return std::to_string(s.ReadOffset); }, "0"},
        LoadCase{"SecureReadMissingIsOff", "[Settings]\nFade=3\n",
                 [](const Settings& s) { return flag(s.SecureRead); }, "false"},
        LoadCase{"SecureReadOne", "[Settings]\nsecureread = 1\n",
                 [](const Settings& s) { return flag(s.SecureRead); }, "true"},
        LoadCase{"SecureReadTwoIsOff", "[Settings]\nSecureRead=2\n",
                 [](const Settings& s) { return flag(s.SecureRead); }, "false"},
        LoadCase{"SecureReadWordIsOff", "[Settings]\nSecureRead=yes\n",
                 [](const Settings& s) { return flag(s.SecureRead); }, "false"},
        LoadCase{"VerifyMissingIsOff", "[Settings]\nSecureRead=1\n",
                 [](const Settings& s) { return flag(s.ripSettings().verify); }, "false"},
        LoadCase{"VerifyOne", "[Settings]\nverify = 1\n",
                 [](const Settings& s) { return flag(s.ripSettings().verify); }, "true"},
        LoadCase{"VerifyTwoIsOff", "[Settings]\nVerify=2\n",
                 [](const Settings& s) { return flag(s.Verify); }, "false"},
        LoadCase{"LookupMissingIsOn", "[Settings]\nFade=3\n",
                 [](const Settings& s) { return flag(s.ripSettings().lookup); }, "true"},
        LoadCase{"LookupZeroIsOff", "[Settings]\nlookup = 0\n",
                 [](const Settings& s) { return flag(s.ripSettings().lookup); }, "false"},
        LoadCase{"LookupWordIsOff", "[Settings]\nLookup=yes\n",
                 [](const Settings& s) { return flag(s.Lookup); }, "false"},
        LoadCase{"CoverZeroIsOff", "[Settings]\nCover=0\n",
                 [](const Settings& s) { return flag(s.ripSettings().cover); }, "false"},
        LoadCase{"ServerNamesIgnoreCase", "[Settings]\nmusicbrainzserver = http://127.0.0.1:5\n",
                 [](const Settings& s) { return s.ripSettings().musicBrainzServer; },
                 "http://127.0.0.1:5"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST(Settings, EmptiedFieldComesBackAsItsDefault) {
    ScopedWorkDir dir;
    {
        Settings settings;
        settings.load();
        settings.Fade.clear();
        settings.save();
    }
    EXPECT_TRUE(contentLines(dir.file("Tonvale.ini")).contains("Fade ="));
    Settings next;
    next.load();
    EXPECT_EQ(next.Fade, "5");
}

TEST(Settings, FileFollowsTheStartUpDirectory) {
    ScopedWorkDir first;
    Settings settings;
    settings.load();
    EXPECT_EQ(settings.iniPath, (QDir::currentPath() + "/Tonvale.ini").toStdString());

    ScopedWorkDir second;  // the directory changes during the run
    settings.Prefix = "Moved";
    settings.save();
    EXPECT_TRUE(contentLines(first.file("Tonvale.ini")).contains("Prefix = Moved"));
    EXPECT_FALSE(QFile::exists(second.file("Tonvale.ini")));

    Settings other;  // a start from the second directory has its own file
    other.load();
    EXPECT_EQ(other.Prefix, "Track File Prefix");
}

TEST(Settings, SaveKeepsOtherSectionsKeysAndComments) {
    ScopedWorkDir dir;
    writeTextFile(dir.file("Tonvale.ini"),
                  "; written by hand\n"
                  "[Other]\n"
                  "x = 1\n"
                  "\n"
                  "[Settings]\n"
                  "; my usual prefix\n"
                  "Prefix = Mine\n"
                  "Custom = kept\n"
                  "; the end\n");
    Settings settings;
    settings.load();
    settings.KeepWAV = true;
    settings.save();

    const QStringList lines = contentLines(dir.file("Tonvale.ini"));
    const QStringList expected = {
        "; written by hand", "[Other]",          "x = 1",         "[Settings]",
        "; my usual prefix", "Prefix = Mine",    "Custom = kept", "BeginDir = ./",
        "Fade = 5",          "Sample = 30",      "Bitrate = 96",  "Maxrate = 96",
        "FullTrack = 0",     "VariableRate = 0", "KeepWAV = 1",   "; the end",
    };
    EXPECT_EQ(lines, expected);
}

// The nine keys as a save writes them when they are at their defaults, the
// Prefix aside: what follows the keys that stand before them.
const QStringList kNineKeysSaved = {"BeginDir = ./",    "Fade = 5",     "Sample = 30",
                                    "Bitrate = 96",     "Maxrate = 96", "FullTrack = 0",
                                    "VariableRate = 0", "KeepWAV = 0"};

// The read offset and the secure read have no field: a file that has the
// key gets it back where it stands, one without it gets it after the nine
// keys only when it is not the default.
TEST(Settings, KeysWithoutAFieldAreWrittenBackInPlace) {
    struct Case {
        const char* name;
        QString file;
        std::optional<int> changeTo;  // the offset, set before the save
        QStringList expected;
        std::optional<bool> secureTo = std::nullopt;
    } cases[] = {
        {"kept between other keys", "[Settings]\nPrefix = Mine\nReadOffset = -30\nCustom = kept\n",
         std::nullopt,
         QStringList{"[Settings]", "Prefix = Mine", "ReadOffset = -30", "Custom = kept"} +
             kNineKeysSaved},
        {"changed where it stands", "[Settings]\nReadOffset = 6\nPrefix = Mine\n", 48,
         QStringList{"[Settings]", "ReadOffset = 48", "Prefix = Mine"} + kNineKeysSaved},
        {"0 stays written once there", "[Settings]\nReadOffset=12\nPrefix = Mine\n", 0,
         QStringList{"[Settings]", "ReadOffset = 0", "Prefix = Mine"} + kNineKeysSaved},
        {"added after the nine when not 0", "[Settings]\nPrefix = Mine\n", -1234,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved +
             QStringList{"ReadOffset = -1234"}},
        {"not added while 0", "[Settings]\nPrefix = Mine\n", std::nullopt,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved},
        {"secure kept between other keys", "[Settings]\nSecureRead=1\nPrefix = Mine\n",
         std::nullopt,
         QStringList{"[Settings]", "SecureRead = 1", "Prefix = Mine"} + kNineKeysSaved},
        {"secure switched off where it stands", "[Settings]\nPrefix = Mine\nSecureRead = 1\n",
         std::nullopt,
         QStringList{"[Settings]", "Prefix = Mine", "SecureRead = 0"} + kNineKeysSaved, false},
        {"secure added after the nine when on", "[Settings]\nPrefix = Mine\n", std::nullopt,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved +
             QStringList{"SecureRead = 1"},
         true},
        {"both added in their order", "[Settings]\nPrefix = Mine\n", 30,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved +
             QStringList{"ReadOffset = 30", "SecureRead = 1"},
         true},
        {"secure not added while off", "[Settings]\nPrefix = Mine\n", std::nullopt,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWorkDir dir;
        writeTextFile(dir.file("Tonvale.ini"), c.file);
        Settings settings;
        settings.load();
        if (c.changeTo) {
            settings.ReadOffset = *c.changeTo;
        }
        if (c.secureTo) {
            settings.SecureRead = *c.secureTo;
        }
        EXPECT_EQ(settings.ripSettings().readOffset, settings.ReadOffset);
        EXPECT_EQ(settings.ripSettings().secureRead, settings.SecureRead);
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), c.expected);
        Settings next;
        next.load();
        EXPECT_EQ(next.ReadOffset, settings.ReadOffset);
        EXPECT_EQ(next.SecureRead, settings.SecureRead);
    }
}

// The rip log, the tags, the playlist, the lookups and the cover are on unless the file says
// otherwise; each key follows the same rule as the read offset: kept where it
// stands, added only when off.
TEST(Settings, OnByDefaultKeysAreWrittenOnlyWhenOffOrPresent) {
    struct Key {
        QString name;
        bool Settings::*field;
        bool RipSettings::*ripField;
    } keys[] = {
        {"WriteLog", &Settings::WriteLog, &RipSettings::writeLog},
        {"WriteTags", &Settings::WriteTags, &RipSettings::writeTags},
        {"WritePlaylist", &Settings::WritePlaylist, &RipSettings::writePlaylist},
        {"Lookup", &Settings::Lookup, &RipSettings::lookup},
        {"Cover", &Settings::Cover, &RipSettings::cover},
    };
    struct Case {
        const char* name;
        QString file;  // %1 stands for the key
        bool loaded;
        std::optional<bool> changeTo;
        QStringList expected;
    } cases[] = {
        {"missing: on, not added", "[Settings]\nPrefix = Mine\n", true, std::nullopt,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved},
        {"turned off: added after the nine", "[Settings]\nPrefix = Mine\n", true, false,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved + QStringList{"%1 = 0"}},
        {"off, kept where it stands", "[Settings]\n%1=0\nPrefix = Mine\n", false, std::nullopt,
         QStringList{"[Settings]", "%1 = 0", "Prefix = Mine"} + kNineKeysSaved},
        {"turned on again in place", "[Settings]\n%1=0\nPrefix = Mine\n", false, true,
         QStringList{"[Settings]", "%1 = 1", "Prefix = Mine"} + kNineKeysSaved},
    };
    for (const Key& key : keys) {
        for (const Case& c : cases) {
            SCOPED_TRACE(key.name.toStdString() + ": " + c.name);
            ScopedWorkDir dir;
            writeTextFile(dir.file("Tonvale.ini"), c.file.arg(key.name));
            Settings settings;
            settings.load();
            EXPECT_EQ(settings.*key.field, c.loaded);
            if (c.changeTo) {
                settings.*key.field = *c.changeTo;
            }
            EXPECT_EQ(settings.ripSettings().*key.ripField, settings.*key.field);
            ASSERT_TRUE(settings.save());
            QStringList expected;
            for (const QString& line : c.expected) {
                expected << QString(line).replace("%1", key.name);
            }
            EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), expected);
        }
    }
    // The keys keep their order after the nine, and the other keys stay off.
    ScopedWorkDir dir;
    Settings settings;
    settings.load();
    settings.WritePlaylist = false;
    settings.WriteTags = false;
    settings.WriteLog = false;
    ASSERT_TRUE(settings.save());
    const QStringList later = {"WriteLog = 0", "WriteTags = 0", "WritePlaylist = 0"};
    EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), kDefaultFile + later);
    EXPECT_TRUE(settings.ripSettings().replaceFiles) << "the window replaces files";
    EXPECT_TRUE(settings.ripSettings().nameTemplate.empty()) << "the window keeps its names";
}

// The preview keys follow the read offset's rule: kept where they stand,
// added in their own order after the others only when not their default.
TEST(Settings, PreviewKeysAreAddedOnlyWhenNotTheirDefault) {
    struct Case {
        const char* name;
        QString file;
        std::function<void(Settings&)> change;
        QStringList expected;
        RipSettings loaded;  // the preview fields after loading the saved file
    } cases[] = {
        {"defaults: none added", "[Settings]\nPrefix = Mine\n", [](Settings&) {},
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved, RipSettings{}},
        {"set: added in order after the later keys", "[Settings]\nPrefix = Mine\n",
         [](Settings& s) {
             s.SampleReel = true;
             s.SampleLoudness = "-16";
             s.FadeIn = 2;
             s.SampleStart = "auto";
             s.ReadOffset = 6;
             s.RunStatus = true;
             s.Verify = true;
         },
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved +
             QStringList{"ReadOffset = 6", "SampleStart = auto", "FadeIn = 2",
                         "SampleLoudness = -16", "SampleReel = 1", "RunStatus = 1", "Verify = 1"},
         [] {
             RipSettings r;
             r.sampleStart = "auto";
             r.fadeIn = 2;
             r.sampleLoudness = "-16";
             r.sampleReel = true;
             return r;
         }()},
        {"kept where they stand, back at the default",
         "[Settings]\nSampleReel=1\nPrefix = Mine\nSampleStart=12\n",
         [](Settings& s) {
             s.SampleReel = false;
             s.SampleStart = "0";
         },
         QStringList{"[Settings]", "SampleReel = 0", "Prefix = Mine", "SampleStart = 0"} +
             kNineKeysSaved,
         RipSettings{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWorkDir dir;
        writeTextFile(dir.file("Tonvale.ini"), c.file);
        Settings settings;
        settings.load();
        c.change(settings);
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), c.expected);
        Settings next;
        next.load();
        const RipSettings rip = next.ripSettings();
        EXPECT_EQ(rip.sampleStart, c.loaded.sampleStart);
        EXPECT_EQ(rip.fadeIn, c.loaded.fadeIn);
        EXPECT_EQ(rip.sampleLoudness, c.loaded.sampleLoudness);
        EXPECT_EQ(rip.sampleReel, c.loaded.sampleReel);
    }
}

// The number of encoders has no field either: without the key each front
// end takes its own default (the window 1); the key is kept where it stands
// and added only when set to something other than the window's 1. A value
// that is no number is left as the user wrote it.
TEST(Settings, EncodeJobsIsKeptWhereItStandsAndAddedOnlyWhenNotOne) {
    struct Case {
        const char* name;
        QString file;
        std::optional<int> loaded;
        std::optional<int> changeTo;
        int ripJobs;  // what a rip is started with
        QStringList expected;
    } cases[] = {
        {"missing: not added", "[Settings]\nPrefix = Mine\n", std::nullopt, std::nullopt, 1,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved},
        {"kept between other keys", "[Settings]\nEncodeJobs=2\nPrefix = Mine\n", 2, std::nullopt, 2,
         QStringList{"[Settings]", "EncodeJobs = 2", "Prefix = Mine"} + kNineKeysSaved},
        {"0 is one per core", "[Settings]\nEncodeJobs = 0\nPrefix = Mine\n", 0, std::nullopt, 0,
         QStringList{"[Settings]", "EncodeJobs = 0", "Prefix = Mine"} + kNineKeysSaved},
        {"no number: left alone", "[Settings]\nEncodeJobs = many\nPrefix = Mine\n", std::nullopt,
         std::nullopt, 1,
         QStringList{"[Settings]", "EncodeJobs = many", "Prefix = Mine"} + kNineKeysSaved},
        {"negative: left alone", "[Settings]\nEncodeJobs = -2\nPrefix = Mine\n", std::nullopt,
         std::nullopt, 1,
         QStringList{"[Settings]", "EncodeJobs = -2", "Prefix = Mine"} + kNineKeysSaved},
        {"set to 3: added after the nine", "[Settings]\nPrefix = Mine\n", std::nullopt, 3, 3,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved +
             QStringList{"EncodeJobs = 3"}},
        {"set to 1: not added", "[Settings]\nPrefix = Mine\n", std::nullopt, 1, 1,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWorkDir dir;
        writeTextFile(dir.file("Tonvale.ini"), c.file);
        Settings settings;
        settings.load();
        EXPECT_EQ(settings.EncodeJobs, c.loaded);
        if (c.changeTo) {
            settings.EncodeJobs = *c.changeTo;
        }
        EXPECT_EQ(settings.ripSettings().encodeJobs, c.ripJobs);
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), c.expected);
    }
}

// The secure rip's retries have no field: a value that is no count from 0 to
// 1000 keeps the default of 8 (read as 0 it would give up every frame that
// fails once); the key is kept where it stands and added only when not 8.
TEST(Settings, MaxRetriesIsACountKeptWhereItStandsAndAddedOnlyWhenNotTheDefault) {
    struct Case {
        const char* name;
        QString file;
        int loaded;
        std::optional<int> changeTo;
        QStringList expected;
    } cases[] = {
        {"missing: the default, not added", "[Settings]\nPrefix = Mine\n", 8, std::nullopt,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved},
        {"kept between other keys", "[Settings]\nmaxretries=2\nPrefix = Mine\n", 2, std::nullopt,
         QStringList{"[Settings]", "maxretries = 2", "Prefix = Mine"} + kNineKeysSaved},
        {"0: never again", "[Settings]\nMaxRetries = 0\nPrefix = Mine\n", 0, std::nullopt,
         QStringList{"[Settings]", "MaxRetries = 0", "Prefix = Mine"} + kNineKeysSaved},
        {"the most", "[Settings]\nMaxRetries = 1000\nPrefix = Mine\n", 1000, std::nullopt,
         QStringList{"[Settings]", "MaxRetries = 1000", "Prefix = Mine"} + kNineKeysSaved},
        {"too many: the default", "[Settings]\nMaxRetries = 1001\nPrefix = Mine\n", 8, std::nullopt,
         QStringList{"[Settings]", "MaxRetries = 8", "Prefix = Mine"} + kNineKeysSaved},
        {"no number: the default", "[Settings]\nMaxRetries = few\nPrefix = Mine\n", 8, std::nullopt,
         QStringList{"[Settings]", "MaxRetries = 8", "Prefix = Mine"} + kNineKeysSaved},
        {"negative: the default", "[Settings]\nMaxRetries = -1\nPrefix = Mine\n", 8, std::nullopt,
         QStringList{"[Settings]", "MaxRetries = 8", "Prefix = Mine"} + kNineKeysSaved},
        {"set to 3: added after the nine", "[Settings]\nPrefix = Mine\n", 8, 3,
         QStringList{"[Settings]", "Prefix = Mine"} + kNineKeysSaved +
             QStringList{"MaxRetries = 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWorkDir dir;
        writeTextFile(dir.file("Tonvale.ini"), c.file);
        Settings settings;
        settings.load();
        EXPECT_EQ(settings.MaxRetries, c.loaded);
        if (c.changeTo) {
            settings.MaxRetries = *c.changeTo;
        }
        EXPECT_EQ(settings.ripSettings().maxRetries, settings.MaxRetries);
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), c.expected);
    }
}

// The lookups' keys come after every other key, in their own order, each
// added only when it is not its default; the window and the batch mode
// start their rips from them.
TEST(Settings, LookupKeysComeLastInTheirOrderAndReachTheRip) {
    ScopedWorkDir dir;
    Settings settings;
    settings.load();
    EXPECT_TRUE(settings.Lookup);
    EXPECT_TRUE(settings.Cover);
    const RipSettings defaults = settings.ripSettings();
    EXPECT_TRUE(defaults.lookup && defaults.cover);
    EXPECT_EQ(defaults.musicBrainzServer, "https://musicbrainz.org");
    EXPECT_EQ(defaults.gnudbServer, "https://gnudb.gnudb.org");
    EXPECT_EQ(defaults.coverArtServer, "https://coverartarchive.org");
    EXPECT_EQ(defaults.accurateRipServer, "http://www.accuraterip.com");
    EXPECT_TRUE(defaults.release.empty()) << "a release is named for one run only";

    settings.AccurateRipServer = "http://127.0.0.1:4";
    settings.CoverArtServer = "http://127.0.0.1:3";
    settings.GnudbServer = "http://127.0.0.1:2";
    settings.MusicBrainzServer = "http://127.0.0.1:1/mb";
    settings.Cover = false;
    settings.Lookup = false;
    settings.MaxRetries = 3;
    ASSERT_TRUE(settings.save());
    const QStringList lookupKeys = {"MaxRetries = 3",
                                    "Lookup = 0",
                                    "Cover = 0",
                                    "MusicBrainzServer = http://127.0.0.1:1/mb",
                                    "GnudbServer = http://127.0.0.1:2",
                                    "CoverArtServer = http://127.0.0.1:3",
                                    "AccurateRipServer = http://127.0.0.1:4"};
    EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), kDefaultFile + lookupKeys);
    Settings next;
    next.load();
    const tonvale::pipeline::RipRequest request = ripRequestOf(next.ripSettings(), 0);
    EXPECT_FALSE(request.lookup.enabled);
    EXPECT_FALSE(request.lookup.cover);
    EXPECT_EQ(request.lookup.musicBrainzServer, "http://127.0.0.1:1/mb");
    EXPECT_EQ(request.lookup.gnudbServer, "http://127.0.0.1:2");
    EXPECT_EQ(request.lookup.coverArtServer, "http://127.0.0.1:3");
    EXPECT_EQ(request.lookup.accurateRipServer, "http://127.0.0.1:4");
}

// A server key that is no http:// or https:// address keeps the public
// server, and stays in the file as the user wrote it, to be mended; a valid
// one is kept where it stands, also when set back to the default.
TEST(Settings, ServerKeysThatAreNoAddressKeepTheDefault) {
    struct Key {
        QString name;
        std::string Settings::*field;
        std::string fallback;
    } keys[] = {
        {"MusicBrainzServer", &Settings::MusicBrainzServer, "https://musicbrainz.org"},
        {"GnudbServer", &Settings::GnudbServer, "https://gnudb.gnudb.org"},
        {"CoverArtServer", &Settings::CoverArtServer, "https://coverartarchive.org"},
        {"AccurateRipServer", &Settings::AccurateRipServer, "http://www.accuraterip.com"},
    };
    struct Case {
        const char* name;
        QString value;       // in the file, between other keys
        std::string loaded;  // empty: the default
        std::optional<std::string> changeTo;
        QString saved;  // what the key holds after the save
    } cases[] = {
        {"a mirror", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", std::nullopt,
         "http://127.0.0.1:8080/x"},
        {"no scheme", "musicbrainz.example", "", std::nullopt, "musicbrainz.example"},
        {"another scheme", "ftp://host", "", std::nullopt, "ftp://host"},
        {"a query", "http://host/?x=1", "", std::nullopt, "http://host/?x=1"},
        {"a space", "http://ho st", "", std::nullopt, "http://ho st"},
        {"empty", "", "", std::nullopt, ""},
        {"mended by the program", "nonsense", "", "http://127.0.0.1:9", "http://127.0.0.1:9"},
        {"set back to the default", "http://127.0.0.1:8080", "http://127.0.0.1:8080", "",
         "%default"},
    };
    for (const Key& key : keys) {
        for (const Case& c : cases) {
            SCOPED_TRACE(key.name.toStdString() + ": " + c.name);
            ScopedWorkDir dir;
            writeTextFile(dir.file("Tonvale.ini"),
                          "[Settings]\n" + key.name + " = " + c.value + "\nPrefix = Mine\n");
            Settings settings;
            settings.load();
            const std::string loaded = c.loaded.empty() ? key.fallback : c.loaded;
            EXPECT_EQ(settings.*key.field, loaded);
            if (c.changeTo) {
                settings.*key.field = c.changeTo->empty() ? key.fallback : *c.changeTo;
            }
            ASSERT_TRUE(settings.save());
            const QString saved =
                c.saved == "%default" ? QString::fromStdString(key.fallback) : c.saved;
            const QString line = saved.isEmpty() ? key.name + " =" : key.name + " = " + saved;
            EXPECT_EQ(contentLines(dir.file("Tonvale.ini")),
                      QStringList({"[Settings]", line, "Prefix = Mine"}) + kNineKeysSaved);
        }
    }
}

TEST(Settings, UnwritableFileIsSilentlyNotSaved) {
    ScopedWorkDir dir;
    Settings settings;
    settings.load();
    settings.iniPath = dir.file("missing-folder/Tonvale.ini").toStdString();
    EXPECT_FALSE(settings.save());
    EXPECT_FALSE(QFile::exists(dir.file("missing-folder")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// The read offsets --find-offset keeps per drive model: read at load into
// what a rip starts from, written one key at a time with the rest of the
// file as it is on disk (not as this copy of the settings holds it), and
// kept by the window's save.
TEST(Settings, DriveOffsetsAreReadKeptAndWrittenAlone) {
    ScopedWorkDir dir;
    writeTextFile(dir.file("Tonvale.ini"),
                  "; mine\n"
                  "[Settings]\n"
                  "Prefix = Mine\n"
                  "ReadOffset = 6\n"
                  "[DriveOffsets]\n"
                  "PLEXTOR DVDR PX-716A = 30\n"
                  "ACME CD-9000 = -12\n"
                  "NOT A NUMBER = abc\n"
                  "HALF A NUMBER = 12x\n"
                  "PLUS = +4\n");
    Settings settings;
    settings.load();
    EXPECT_EQ(settings.DriveOffsets,
              (std::map<std::string, int>{
                  {"PLEXTOR DVDR PX-716A", 30}, {"ACME CD-9000", -12}, {"PLUS", 4}}));
    const RipSettings rip = settings.ripSettings();
    EXPECT_EQ(rip.readOffset, 6);
    EXPECT_EQ(rip.readOffsetSource, tonvale::pipeline::ReadOffsetSource::SettingsKey);
    EXPECT_EQ(rip.driveOffsets.at("ACME CD-9000"), -12);

    // A change in memory is not what the remembering writes.
    settings.Prefix = "Not saved";
    ASSERT_TRUE(settings.rememberDriveOffset("ACME CD-9000", 667));
    ASSERT_TRUE(settings.rememberDriveOffset("NEW MODEL", -30));
    const QStringList remembered = {
        "; mine",
        "[Settings]",
        "Prefix = Mine",
        "ReadOffset = 6",
        "[DriveOffsets]",
        "PLEXTOR DVDR PX-716A = 30",
        "ACME CD-9000 = 667",
        "NOT A NUMBER = abc",
        "HALF A NUMBER = 12x",
        "PLUS = +4",
        "NEW MODEL = -30",
    };
    EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), remembered);
    EXPECT_EQ(settings.DriveOffsets.at("NEW MODEL"), -30);

    // The window's save keeps the section.
    Settings window;
    window.load();
    ASSERT_TRUE(window.save());
    EXPECT_TRUE(contentLines(dir.file("Tonvale.ini")).contains("NEW MODEL = -30"));

    // Without a ReadOffset key there is no offset from the file.
    Settings bare;
    writeTextFile(dir.file("Tonvale.ini"), "[Settings]\nPrefix = p\n");
    bare.load();
    EXPECT_EQ(bare.ripSettings().readOffsetSource, tonvale::pipeline::ReadOffsetSource::None);
}

TEST(Settings, DriveOffsetIsNotWrittenOverAFileThatMustBeLeftBe) {
    ScopedWorkDir dir;
    const QString path = dir.file("Tonvale.ini");
    writeTextFile(path, "[Settings]\nPrefix = Mine\n");
    QFile::setPermissions(path, QFile::ReadOwner);
    Settings settings;
    settings.load();
    EXPECT_FALSE(settings.rememberDriveOffset("ACME CD-9000", 667));
    EXPECT_FALSE(settings.rememberDriveOffset("", 667));
    EXPECT_EQ(contentLines(path), (QStringList{"[Settings]", "Prefix = Mine"}));

    // A file that is not text keeps its bytes.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QFile binary(path);
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    binary.write(QByteArray("[Settings]\n\0x", 13));
    binary.close();
    settings.load();
    EXPECT_FALSE(settings.rememberDriveOffset("ACME CD-9000", 667));
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("[Settings]\n\0x", 13));
}

// The releases the user took in the window, per disc ID: read at load into
// what a rip starts from (what cannot be an ID is dropped), written one key at
// a time with the rest of the file as it is on disk, and kept by the save.
TEST(Settings, RememberedReleasesAreReadKeptAndWrittenAlone) {
    ScopedWorkDir dir;
    const std::string kept = "0b3c2c7a-5f1e-4a8e-9d3c-1f2e3d4c5b6a";
    const std::string other = "f00dcafe-0000-4000-8000-123456789abc";
    writeTextFile(dir.file("Tonvale.ini"),
                  "[Settings]\n"
                  "Prefix = Mine\n"
                  "[Releases]\n"
                  "lwHl8fGzJyLXQR33ug60E8jhf4k- = " +
                      QString::fromStdString(kept) +
                      "\n"
                      "Bad Key = " +
                      QString::fromStdString(other) +
                      "\n"
                      "xO7rMH0o.k9GjBX3V_2qrJCU0e4- = NOT-AN-MBID\n"
                      "empty.value = \n");
    Settings settings;
    settings.load();
    EXPECT_EQ(settings.Releases,
              (std::map<std::string, std::string>{{"lwHl8fGzJyLXQR33ug60E8jhf4k-", kept}}));
    EXPECT_EQ(settings.ripSettings().rememberedReleases, settings.Releases);
    // The batch mode never asks, so it takes no remembered release either.
    EXPECT_FALSE(ripRequestOf(settings.ripSettings(), 0).lookup.chooseRelease);

    // A change in memory is not what the remembering writes.
    settings.Prefix = "Not saved";
    ASSERT_TRUE(settings.rememberRelease("lwHl8fGzJyLXQR33ug60E8jhf4k-", other));
    ASSERT_TRUE(settings.rememberRelease("9Q2b.Zz_x-", kept));
    const QStringList remembered = {
        "[Settings]",
        "Prefix = Mine",
        "[Releases]",
        "lwHl8fGzJyLXQR33ug60E8jhf4k- = " + QString::fromStdString(other),
        "Bad Key = " + QString::fromStdString(other),
        "xO7rMH0o.k9GjBX3V_2qrJCU0e4- = NOT-AN-MBID",
        "empty.value =",
        "9Q2b.Zz_x- = " + QString::fromStdString(kept),
    };
    EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), remembered);
    EXPECT_EQ(settings.Releases.at("9Q2b.Zz_x-"), kept);

    // What could end the entry or start a section is never written.
    struct Refused {
        std::string discId;
        std::string releaseId;
    };
    for (const Refused& c : std::vector<Refused>{{"", kept},
                                                 {"a]b", kept},
                                                 {"a=b", kept},
                                                 {"disc\nid", kept},
                                                 {"disc id", kept},
                                                 {"discid", ""},
                                                 {"discid", kept + "\n[Settings]"},
                                                 {"discid", "NOT-HEX"}}) {
        EXPECT_FALSE(settings.rememberRelease(c.discId, c.releaseId))
            << c.discId << " " << c.releaseId;
    }
    EXPECT_EQ(contentLines(dir.file("Tonvale.ini")), remembered);

    // The window's save keeps the section.
    Settings window;
    window.load();
    ASSERT_TRUE(window.save());
    EXPECT_TRUE(contentLines(dir.file("Tonvale.ini"))
                    .contains("9Q2b.Zz_x- = " + QString::fromStdString(kept)));

    // A file that must be left be is not written.
    QFile::setPermissions(dir.file("Tonvale.ini"), QFile::ReadOwner);
    const QString before = readTextFile(dir.file("Tonvale.ini"));
    window.load();
    EXPECT_FALSE(window.rememberRelease("other.disc", kept));
    EXPECT_EQ(readTextFile(dir.file("Tonvale.ini")), before);
}

// The settings file as users leave it: other encodings, links, modes, files
// in the way. Each case loads, changes the prefix, saves, and then compares
// every entry of the directory with how it was before.

const QString kUserText =
    "; mine\n"
    "[Other]\n"
    "x = 1\n"
    "\n"
    "[Settings]\n"
    "Prefix = Mine\n"
    "Custom = kept\n";

// kUserText after the save, with the prefix changed.
const QStringList kUserTextSaved = {
    "; mine",           "[Other]",       "x = 1",         "[Settings]",
    "Prefix = Changed", "Custom = kept", "BeginDir = ./", "Fade = 5",
    "Sample = 30",      "Bitrate = 96",  "Maxrate = 96",  "FullTrack = 0",
    "VariableRate = 0", "KeepWAV = 0",
};

QByteArray utf16(const QString& text, QStringConverter::Encoding encoding) {
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

QString withCrLf(QString text) {
    return text.replace("\n", "\r\n");
}

QByteArray withNulBeforeCustom() {
    QByteArray bytes = kUserText.toUtf8();
    return bytes.insert(bytes.indexOf("Custom"), '\0');
}

QByteArray withLoneSurrogate() {
    QByteArray bytes = utf16(kUserText, QStringConverter::Utf16LE);
    return bytes.insert(bytes.size() - 2, QByteArray("\x00\xD8", 2));  // before the last LF
}

// The text of a file in the encoding its byte-order mark names (UTF-8 without).
QString decoded(const QByteArray& bytes) {
    QStringDecoder decoder(
        QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
    return decoder.decode(bytes);
}

QStringList nonBlankLines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines.append(line.trimmed());
        }
    }
    return lines;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

unsigned modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every entry under `root` by relative path: a link's target, or the mode
// and, for a file, the contents.
std::map<std::string, std::string> entriesUnder(const QString& root) {
    std::map<std::string, std::string> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        std::string entry;
        if (info.isSymLink()) {
            entry = "link to " + QFile::encodeName(info.symLinkTarget()).toStdString();
        } else {
            entry = "mode " + std::to_string(modeOf(path));
            if (info.isFile()) {
                entry += ": " + readBytes(path).toStdString();
            }
        }
        entries[QDir(root).relativeFilePath(path).toStdString()] = entry;
    }
    return entries;
}

// Makes a folder refuse new entries while it lives. A user other than root is
// refused by taking away the write permission; root is not, so for root the
// folder is made immutable, which the file system may not support.
class FolderWithoutNewEntries {
  public:
    explicit FolderWithoutNewEntries(const QString& path)
        : path_(QFile::encodeName(path)), mode_(modeOf(path)) {
        ::chmod(path_.constData(), 0555);
        if (refusesNewEntries()) {
            return;
        }
        const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ~FolderWithoutNewEntries() {
        if (immutable_) {
            const int fd = ::open(path_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ::chmod(path_.constData(), mode_);
    }
    FolderWithoutNewEntries(const FolderWithoutNewEntries&) = delete;
    FolderWithoutNewEntries& operator=(const FolderWithoutNewEntries&) = delete;

    bool refusesNewEntries() const {
        QFile probe(QFile::decodeName(path_) + "/probe");
        if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return true;
        }
        probe.remove();
        return false;
    }

  private:
    QByteArray path_;
    unsigned mode_;
    bool immutable_ = false;
};

enum class Layout {
    Plain,
    Linked,          // Tonvale.ini links to store/settings.ini
    PlantedNewLink,  // Tonvale.ini.new links to victim.txt
    OwnNewFile,      // the user keeps a Tonvale.ini.new of their own
    LockedFolder,    // the folder takes no new entries
};

struct FileCase {
    const char* name;
    QByteArray ini;  // the user's file
    Layout layout = Layout::Plain;
    unsigned mode = 0644;
    std::string prefix = "Changed";  // typed into the field before the save
    bool isText = true;              // else the defaults are used
    bool saved = true;               // else the file stays as it was
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsFile : public testing::TestWithParam<FileCase> {};

TEST_P(SettingsFile, SaveKeepsTheUsersFileAndEverythingAroundIt) {
    const FileCase& c = GetParam();
    ScopedWorkDir dir;
    const QString ini =
        c.layout == Layout::Linked ? dir.file("store/settings.ini") : dir.file("Tonvale.ini");
    if (c.layout == Layout::Linked) {
        ASSERT_TRUE(QDir(dir.path()).mkdir("store"));
        ASSERT_EQ(::symlink("store/settings.ini", "Tonvale.ini"), 0);
    }
    writeBytes(ini, c.ini);
    ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), c.mode), 0);
    if (c.layout == Layout::PlantedNewLink) {
        writeBytes(dir.file("victim.txt"), "the victim's own data\n");
        ASSERT_EQ(::symlink("victim.txt", "Tonvale.ini.new"), 0);
    }
    if (c.layout == Layout::OwnNewFile) {
        writeBytes(dir.file("Tonvale.ini.new"), "the user's own notes\n");
    }
    std::optional<FolderWithoutNewEntries> locked;
    if (c.layout == Layout::LockedFolder) {
        locked.emplace(dir.path());
        if (!locked->refusesNewEntries()) {
            GTEST_SKIP() << "no way to make a folder refuse new entries here (root ignores "
                            "permissions, and the file system takes no immutable flag)";
        }
    }
    const auto before = entriesUnder(dir.path());

    Settings settings;
    settings.load();
    EXPECT_EQ(settings.Prefix, c.isText ? "Mine" : "Track File Prefix");
    settings.Prefix = c.prefix;
    EXPECT_EQ(settings.save(), c.saved);

    auto after = entriesUnder(dir.path());
    if (!c.saved) {
        EXPECT_EQ(after, before);
        return;
    }
    // Nothing but the file itself changed: no file left or consumed beside
    // it, links still links, other files untouched, and the file's mode kept.
    const std::string iniEntry = QDir(dir.path()).relativeFilePath(ini).toStdString();
    EXPECT_EQ(modeOf(ini), c.mode);
    auto othersBefore = before;
    othersBefore.erase(iniEntry);
    after.erase(iniEntry);
    EXPECT_EQ(after, othersBefore);

    // The new value among the user's own, in the file's encoding and line
    // breaks; a line break in the value added nothing.
    const QByteArray saved = readBytes(ini);
    EXPECT_EQ(QStringConverter::encodingForData(saved), QStringConverter::encodingForData(c.ini));
    const QString text = decoded(saved);
    EXPECT_EQ(nonBlankLines(text), kUserTextSaved);
    if (decoded(c.ini).contains("\r\n")) {
        EXPECT_EQ(text.count("\r\n"), text.count('\n'));
    } else {
        EXPECT_FALSE(text.contains('\r'));
    }

    Settings next;
    next.load();
    EXPECT_EQ(next.Prefix, "Changed");
    EXPECT_EQ(next.BeginDir, "./");
    EXPECT_EQ(next.Fade, "5");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFile,
    testing::Values(
        FileCase{.name = "Utf8", .ini = kUserText.toUtf8()},
        FileCase{.name = "Utf8WithBom", .ini = "\xEF\xBB\xBF" + kUserText.toUtf8()},
        FileCase{.name = "Utf16LeWithBom",
                 .ini = utf16(withCrLf(kUserText), QStringConverter::Utf16LE)},
        FileCase{.name = "Utf16BeWithBom",
                 .ini = utf16(withCrLf(kUserText), QStringConverter::Utf16BE)},
        FileCase{.name = "Utf8WithCrLf", .ini = withCrLf(kUserText).toUtf8()},
        FileCase{.name = "NulByte", .ini = withNulBeforeCustom(), .isText = false, .saved = false},
        FileCase{.name = "Utf16LoneSurrogate",
                 .ini = withLoneSurrogate(),
                 .isText = false,
                 .saved = false},
        FileCase{.name = "Utf16OddLength",
                 .ini = utf16(kUserText, QStringConverter::Utf16LE) + "x",
                 .isText = false,
                 .saved = false},
        FileCase{.name = "SymlinkedFile", .ini = kUserText.toUtf8(), .layout = Layout::Linked},
        FileCase{.name = "PlantedNewLinkToVictim",
                 .ini = kUserText.toUtf8(),
                 .layout = Layout::PlantedNewLink},
        FileCase{
            .name = "UsersOwnNewFile", .ini = kUserText.toUtf8(), .layout = Layout::OwnNewFile},
        FileCase{.name = "Mode600", .ini = kUserText.toUtf8(), .mode = 0600},
        // For root, copying the mode through access() would add the owner's bits.
        FileCase{.name = "GroupOnlyMode060", .ini = kUserText.toUtf8(), .mode = 0060},
        FileCase{.name = "ReadOnly", .ini = kUserText.toUtf8(), .mode = 0444, .saved = false},
        FileCase{.name = "ReadOnlyLinkTarget",
                 .ini = kUserText.toUtf8(),
                 .layout = Layout::Linked,
                 .mode = 0444,
                 .saved = false},
        FileCase{.name = "ValueWithLineFeed",
                 .ini = kUserText.toUtf8(),
                 .prefix = "Changed\n[Extra]\nBeginDir = /elsewhere"},
        FileCase{.name = "ValueWithCarriageReturn",
                 .ini = kUserText.toUtf8(),
                 .prefix = "Changed\rBeginDir = /elsewhere"},
        FileCase{.name = "FolderWithoutNewEntries",
                 .ini = kUserText.toUtf8(),
                 .layout = Layout::LockedFolder}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// A UTF-8 file whose first entry, once saved, would start with the bytes of a
// byte-order mark: the saved file must still read as UTF-8, with the fields.
TEST(Settings, FileWhoseTextStartsWithByteOrderMarkBytesReadsBackAsSaved) {
    for (const QByteArray& mark :
         {QByteArray("\xFF\xFE"), QByteArray("\xFE\xFF"), QByteArray("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(mark.toHex().toStdString());
        ScopedWorkDir dir;
        writeBytes(dir.file("Tonvale.ini"), "\n" + mark + "x=1\n[Settings]\nPrefix=Mine\n");
        Settings settings;
        settings.load();
        EXPECT_EQ(settings.Prefix, "Mine");
        settings.Prefix = "Changed";
        ASSERT_TRUE(settings.save());

        const QByteArray saved = readBytes(dir.file("Tonvale.ini"));
        EXPECT_TRUE(saved.contains("\n" + mark + "x = 1\n")) << saved.toStdString();
        Settings next;
        next.load();
        EXPECT_EQ(next.Prefix, "Changed");
        EXPECT_EQ(next.Fade, "5");
        EXPECT_TRUE(next.save());
        EXPECT_EQ(readBytes(dir.file("Tonvale.ini")), saved) << "a second save changes nothing";
    }
}

// A lone carriage return ends a line for the INI library: an entry after one
// at the end of the file is an entry of the section before, not part of a
// comment to put back after the section the save writes.
TEST(Settings, EntryAfterALoneCarriageReturnAtTheEndStaysWhereItWas) {
    ScopedWorkDir dir;
    writeBytes(dir.file("Tonvale.ini"), "[Other]\nkey=1\n#\r\rBitrate=320\n");
    Settings settings;
    settings.load();
    settings.Bitrate = "192";
    ASSERT_TRUE(settings.save());
    Settings next;
    next.load();
    EXPECT_EQ(next.Bitrate, "192") << readBytes(dir.file("Tonvale.ini")).toStdString();
}

TEST(Settings, FifoInPlaceOfTheFileIsNotWaitedOnNorReplaced) {
    ScopedWorkDir dir;
    ASSERT_EQ(::mkfifo("Tonvale.ini", 0644), 0);
    Settings settings;
    settings.load();  // opening a FIFO for reading would wait for a writer
    EXPECT_EQ(settings.Prefix, "Track File Prefix");
    EXPECT_FALSE(settings.save());
    struct stat info {};
    ASSERT_EQ(::lstat("Tonvale.ini", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
