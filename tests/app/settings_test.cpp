#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <functional>
#include <string>

#include "app_test_support.h"
#include "settings.h"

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
        LoadCase{"OverlongDirectoryIsCut", "[Settings]\nBeginDir=" + std::string(300, 'd') + "\n",
                 [](const Settings& s) { return s.BeginDir; }, std::string(259, 'd')},
        LoadCase{"CutKeepsWholeCharacters", "[Settings]\nFade=12345678\xC3\xA9\xC3\xA9\n",
                 [](const Settings& s) { return s.Fade; }, "12345678\xC3\xA9"}),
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

TEST(Settings, UnwritableFileIsSilentlyNotSaved) {
    ScopedWorkDir dir;
    Settings settings;
    settings.load();
    settings.iniPath = dir.file("missing-folder/Tonvale.ini").toStdString();
    settings.save();
    EXPECT_FALSE(QFile::exists(dir.file("missing-folder")));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

}  // namespace
