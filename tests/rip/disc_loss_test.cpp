// A disc taken out of the drive, or swapped for another, while a track is
// read: the track fails at the first read that finds it gone, with no
// further attempt, paranoia re-read or file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rip/cd_drive.h"
#include "tests/fakes/scratch_dir.h"
#include "tests/fakes/scripted_drive.h"

using namespace tonvale::rip;

namespace {

constexpr uint32_t kTrackFrames = 300;

struct LossCase {
    const char* name;
    bool secure;
    int32_t offset;                       // read offset in samples
    std::optional<uint32_t> goneAtFrame;  // the disc goes at the read covering it
    std::optional<int> goneAfterReads;    // or after this many reads
    uint32_t status;
    RipOutcome::Failure failure;
    const char* said;
    bool verify = false;  // the track is read a second time and compared
};

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(DiscLoss, FailsTheTrackAtTheFirstReadThatFindsTheDiscGoneAndLeavesNothing) {
    constexpr auto kRemoved = RipOutcome::Failure::DiscRemoved;
    constexpr auto kChanged = RipOutcome::Failure::DiscChanged;
    const char* removed = "failed: the disc was removed";
    const char* changed = "failed: the disc was changed (another disc is in the drive)";
    const LossCase cases[] = {
        {"plain, mid-track", false, 0, 450, {}, CDSTATUS_NO_DISC, kRemoved, removed},
        {"plain, changed mid-track", false, 0, 450, {}, CDSTATUS_DISC_CHANGED, kChanged, changed},
        {"plain, at the first read", false, 0, {}, 0, CDSTATUS_NO_DISC, kRemoved, removed},
        {"plain, with an offset", false, 618, 450, {}, CDSTATUS_NO_DISC, kRemoved, removed},
        {"secure, mid-track", true, 0, 450, {}, CDSTATUS_NO_DISC, kRemoved, removed},
        {"secure, changed mid-track", true, 0, 450, {}, CDSTATUS_DISC_CHANGED, kChanged, changed},
        {"secure, at the first read", true, 0, {}, 0, CDSTATUS_NO_DISC, kRemoved, removed},
        {"secure, with an offset", true, -30, 450, {}, CDSTATUS_NO_DISC, kRemoved, removed},
        {"secure, after some reads", true, 0, {}, 7, CDSTATUS_DISC_CHANGED, kChanged, changed},
        // The first read takes 12 reads of 26 frames; the disc goes during
        // the second, verifying read.
        {"plain, while verifying", false, 0, {}, 14, CDSTATUS_NO_DISC, kRemoved, removed, true},
        {"plain, changed while verifying",
         false,
         0,
         {},
         14,
         CDSTATUS_DISC_CHANGED,
         kChanged,
         changed,
         true},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fake::DriveScript script = fake::ScriptedDrive::evenDisc(3, kTrackFrames);
        script.discGoneAtFrame = c.goneAtFrame;
        script.discGoneAfterReads = c.goneAfterReads;
        script.discGoneStatus = c.status;
        fake::ScriptedDrive drive(std::move(script));
        CdDrive cd(drive.api());
        ASSERT_EQ(cd.open(), 3);
        RipOutcome outcome;
        RipParams params;
        params.basePath = dir.file("track");
        params.trackIndex = 1;
        params.readOffset = c.offset;
        params.secureRead = c.secure;
        params.verify = c.verify;
        params.outcome = &outcome;

        EXPECT_EQ(cd.ripTrack(params), -1);
        EXPECT_EQ(outcome.result, RipOutcome::Result::Failed);
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_TRUE(outcome.lostTheDisc());
        EXPECT_EQ(outcome.describe(), c.said);
        EXPECT_TRUE(outcome.unreadable.empty()) << "no silence stands for the audio not read";
        EXPECT_EQ(drive.counters().readsWithoutDisc, 1) << "an empty drive is not read again";
        EXPECT_EQ(filesIn(dir.path().string()), std::vector<std::string>{})
            << "no file, partial or not";
        cd.close();
    }
}

// Unreadable frames on a disc that is still there keep their meaning: the
// track is written with silence in their place and does not count as a loss.
TEST(DiscLoss, UnreadableFramesAreNoLossOfTheDisc) {
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure" : "plain");
        ScratchDir dir;
        fake::DriveScript script = fake::ScriptedDrive::evenDisc(1, kTrackFrames);
        script.failingFrames = {{100, 1 << 30}};
        fake::ScriptedDrive drive(std::move(script));
        CdDrive cd(drive.api());
        ASSERT_EQ(cd.open(), 1);
        RipOutcome outcome;
        RipParams params;
        params.basePath = dir.file("track");
        params.secureRead = secure;
        params.outcome = &outcome;

        EXPECT_EQ(cd.ripTrack(params), 0);
        EXPECT_EQ(outcome.result, RipOutcome::Result::WithUnreadableStretches);
        EXPECT_FALSE(outcome.lostTheDisc());
        EXPECT_TRUE(std::filesystem::exists(dir.file("track.wav")));
        cd.close();
    }
}

}  // namespace
