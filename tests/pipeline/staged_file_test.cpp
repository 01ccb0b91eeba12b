#include "common/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "tests/fakes/scratch_dir.h"

using namespace tonvale::common;

namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeText(const std::string& path, const std::string& text) {
    writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool writeAll(StagedFile& file, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), file.file()) == text.size();
}

// The whole content appears under the final name only at commit, and the
// temporary file is gone with it; an earlier writable file of ours is
// replaced, as the tracks of an earlier rip are with --overwrite.
TEST(StagedFile, CommitPutsTheWholeContentUnderTheFinalName) {
    for (const bool earlier : {false, true}) {
        ScratchDir dir;
        const std::string finalPath = dir.file("track.mp3");
        if (earlier) {
            writeText(finalPath, "an earlier, longer content");
        }
        std::string content(100000, '\0');
        for (size_t i = 0; i < content.size(); ++i) {
            content[i] = static_cast<char>(i * 7);
        }
        StagedFile file(finalPath);
        ASSERT_TRUE(file.create()) << file.problem();
        ASSERT_TRUE(writeAll(file, content));
        EXPECT_EQ(fs::path(file.temporaryPath()).parent_path(), dir.path()) << "beside the final";
        EXPECT_NE(file.temporaryPath(), finalPath);
        if (!earlier) {
            EXPECT_FALSE(fs::exists(finalPath)) << "nothing under the final name before commit";
        }
        ASSERT_TRUE(file.commit()) << file.problem();
        EXPECT_EQ(readText(finalPath), content) << "earlier file: " << earlier;
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"track.mp3"});
        EXPECT_TRUE(file.commit()) << "a second commit changes nothing";
    }
}

// Between create and commit something that is not ours to replace may take
// the final name; commit looks again and leaves it alone. A writable
// regular file is what the class is made to replace.
TEST(StagedFile, CommitLooksAgainAtWhatHoldsTheFinalName) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> place;
        bool replaced;
        const char* problem;
    };
    const Case cases[] = {
        {"read-only file",
         [](const std::string& path) {
             writeText(path, "someone else's");
             ::chmod(path.c_str(), 0444);
         },
         false, "is read-only"},
        {"folder with a file in it",
         [](const std::string& path) {
             fs::create_directory(path);
             writeText(path + "/inside", "someone else's");
         },
         false, "is a folder"},
        {"empty folder", [](const std::string& path) { fs::create_directory(path); }, false,
         "is a folder"},
        {"named pipe", [](const std::string& path) { ::mkfifo(path.c_str(), 0644); }, false,
         "is not a regular file"},
        {"writable file", [](const std::string& path) { writeText(path, "someone else's"); }, true,
         ""},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string finalPath = dir.file("track.mp3");
        {
            StagedFile file(finalPath);
            ASSERT_TRUE(file.create()) << c.name << ": " << file.problem();
            ASSERT_TRUE(writeAll(file, "ours"));
            c.place(finalPath);
            EXPECT_EQ(file.commit(), c.replaced) << c.name;
            EXPECT_NE(file.problem().find(c.problem), std::string::npos)
                << c.name << ": " << file.problem();
        }
        EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"track.mp3"})
            << c.name << ": no temporary file left behind";
        if (c.replaced) {
            EXPECT_EQ(readText(finalPath), "ours") << c.name;
        } else if (fs::is_regular_file(finalPath)) {
            EXPECT_EQ(readText(finalPath), "someone else's") << c.name;
        } else if (fs::is_directory(finalPath) && fs::exists(finalPath + "/inside")) {
            EXPECT_EQ(readText(finalPath + "/inside"), "someone else's") << c.name;
        }
    }
}

// A commit that fails on the way leaves the earlier file under the final
// name exactly as it was, and no temporary file once the StagedFile ends.
TEST(StagedFile, FailedCommitKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
    struct Case {
        const char* name;
        std::function<void(StagedFile&)> breakIt;
    };
    const Case cases[] = {
        {"temporary file removed underneath",
         [](StagedFile& file) { fs::remove(file.temporaryPath()); }},
        {"temporary file replaced by a folder",
         [](StagedFile& file) {
             fs::remove(file.temporaryPath());
             fs::create_directory(file.temporaryPath());
         }},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string finalPath = dir.file("track.mp3");
        writeText(finalPath, "the earlier rip");
        {
            StagedFile file(finalPath);
            ASSERT_TRUE(file.create()) << c.name << ": " << file.problem();
            ASSERT_TRUE(writeAll(file, "the new rip"));
            ASSERT_TRUE(file.close());
            c.breakIt(file);
            EXPECT_FALSE(file.commit()) << c.name;
            EXPECT_FALSE(file.problem().empty()) << c.name;
            EXPECT_EQ(readText(finalPath), "the earlier rip") << c.name;
        }
        // A folder put under the temporary name is not the class's to delete.
        std::set<std::string> expected = {"track.mp3"};
        for (const std::string& name : namesIn(dir.path())) {
            if (name != "track.mp3" && fs::is_directory(dir.path() / name)) {
                expected.insert(name);
            }
        }
        EXPECT_EQ(namesIn(dir.path()), expected) << c.name;
        EXPECT_EQ(readText(finalPath), "the earlier rip") << c.name;
    }
}

// Ended without commit (a stop, a failed encode), the StagedFile deletes its
// temporary file and leaves the final name as it was: absent, or the earlier
// file untouched.
TEST(StagedFile, AbandonedFileLeavesNothingBehind) {
    struct Case {
        const char* name;
        bool earlier;
        std::function<void(StagedFile&)> end;
    };
    const Case cases[] = {
        {"ended while open", false, [](StagedFile&) {}},
        {"ended after close", false, [](StagedFile& file) { ASSERT_TRUE(file.close()); }},
        {"discarded", false, [](StagedFile& file) { file.discard(); }},
        {"ended with an earlier file", true, [](StagedFile&) {}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string finalPath = dir.file("track.wav");
        if (c.earlier) {
            writeText(finalPath, "the earlier rip");
        }
        std::string temporaryPath;
        {
            StagedFile file(finalPath);
            ASSERT_TRUE(file.create()) << c.name << ": " << file.problem();
            temporaryPath = file.temporaryPath();
            ASSERT_TRUE(writeAll(file, "half a track"));
            EXPECT_TRUE(fs::exists(temporaryPath)) << c.name;
            c.end(file);
        }
        EXPECT_FALSE(fs::exists(temporaryPath)) << c.name;
        if (c.earlier) {
            EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"track.wav"}) << c.name;
            EXPECT_EQ(readText(finalPath), "the earlier rip") << c.name;
        } else {
            EXPECT_TRUE(namesIn(dir.path()).empty()) << c.name;
        }
    }
}

// What holds the final name before anything is written is refused at once,
// with the reason, and nothing is made.
TEST(StagedFile, CreateRefusesWhatIsNotOursToReplace) {
    ScratchDir dir;
    const std::string readOnly = dir.file("read-only.mp3");
    writeText(readOnly, "kept");
    ::chmod(readOnly.c_str(), 0444);
    const std::string folder = dir.file("folder.mp3");
    fs::create_directory(folder);
    for (const auto& [path, problem] :
         {std::pair<std::string, std::string>{readOnly, "is read-only"}, {folder, "is a folder"}}) {
        StagedFile file(path);
        EXPECT_FALSE(file.create()) << path;
        EXPECT_EQ(file.problem(), path + " " + problem);
        EXPECT_EQ(file.file(), nullptr);
        std::string why;
        EXPECT_FALSE(writeWholeFile(path, "new", &why));
        EXPECT_EQ(why, path + " " + problem);
    }
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"read-only.mp3", "folder.mp3"}));
    EXPECT_EQ(readText(readOnly), "kept");
}

}  // namespace
