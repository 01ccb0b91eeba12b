// Test-and-copy over a scripted drive: frames that read differently every
// time are told as reads that differ, frames that settle on a later read
// come out right, and the checksums are those of the file as committed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <set>

#include "rip/cd_drive.h"
#include "rip/checksums.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tests/fakes/scripted_drive.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

// Tracks at frames 0, 1000 and 3000, lead-out at 4000; track 2 is ripped.
constexpr uint32_t kStarts[] = {0, 1000, 3000};
constexpr uint32_t kLeadOut = 4000;

struct Shape {
    bool secure = false;
    int32_t offset = 0;
    int32_t sampleSecs = 0;  // 0: the whole track
    int32_t fadeSecs = 0;
    int32_t fadeInSecs = 0;
    uint32_t sampleStartFrame = 0;
};

struct Rip {
    int rc = -2;
    std::vector<uint8_t> file;
    RipOutcome outcome;
    int driveReads = 0;
    int failedReads = 0;
    std::vector<std::pair<uint32_t, int32_t>> reports;
};

Rip ripTrack2(const fake::DriveScript& faults, const Shape& shape, bool verify,
              const std::string& basePath, size_t cancelAtReport = SIZE_MAX) {
    fake::DriveScript script = faults;
    script.trackStarts.assign(std::begin(kStarts), std::end(kStarts));
    script.leadOut = kLeadOut;
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    EXPECT_EQ(cd.open(), 3);
    Rip rip;
    struct Log {
        Rip* rip;
        size_t cancelAt;
    } log{&rip, cancelAtReport};
    RipParams params;
    params.basePath = basePath;
    params.trackIndex = 1;
    params.secureRead = shape.secure;
    params.readOffset = shape.offset;
    params.useSample = shape.sampleSecs > 0 ? 1 : 0;
    params.sampleSecs = shape.sampleSecs;
    params.fadeSecs = shape.fadeSecs;
    params.fadeInSecs = shape.fadeInSecs;
    params.sampleStartFrame = shape.sampleStartFrame;
    params.verify = verify;
    params.outcome = &rip.outcome;
    params.userData = &log;
    params.progress = [](uint32_t done, int32_t total, void* self) {
        auto* l = static_cast<Log*>(self);
        l->rip->reports.emplace_back(done, total);
        return l->rip->reports.size() < l->cancelAt;
    };
    rip.rc = cd.ripTrack(params);
    cd.close();
    rip.driveReads = drive.counters().readAttempts.load();
    rip.failedReads = drive.counters().failedReads.load();
    if (std::filesystem::exists(basePath + ".wav")) {
        rip.file = readFileBytes(basePath + ".wav");
    }
    return rip;
}

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

Runs runsOf(const std::vector<UnreadableStretch>& stretches) {
    Runs runs;
    for (const UnreadableStretch& s : stretches) {
        runs.emplace_back(s.firstFrame, s.frameCount);
    }
    return runs;
}

struct VerifyCase {
    const char* name;
    Shape shape;
    std::map<uint32_t, int> noisyFirstReads;  // drive frame -> noisy reads
    std::set<uint32_t> noisyFrames;           // drive frames, every read
    Runs differing;                           // output frames, as told
    int reads = 0;                            // as told; 0: not checked
};

void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class VerifiedRip : public ::testing::TestWithParam<VerifyCase> {
  protected:
    ScratchDir dir_;
};

// The verified rip holds the clean disc's audio wherever two reads agreed,
// tells exactly the frames where none did, and sums the file it committed.
TEST_P(VerifiedRip, KeepsWhatTwoReadsAgreeOn) {
    const VerifyCase& c = GetParam();
    const Rip clean = ripTrack2({}, c.shape, false, dir_.file("clean"));
    ASSERT_EQ(clean.outcome.result, RipOutcome::Result::Whole);
    fake::DriveScript faults;
    faults.noisyFirstReads = c.noisyFirstReads;
    faults.noisyFrames = c.noisyFrames;
    const Rip rip = ripTrack2(faults, c.shape, true, dir_.file("verified"));

    ASSERT_EQ(rip.rc, 0);
    ASSERT_TRUE(rip.outcome.verify.has_value());
    EXPECT_EQ(runsOf(rip.outcome.verify->differing), c.differing) << rip.outcome.describe();
    if (c.reads != 0) {
        EXPECT_EQ(rip.outcome.verify->reads, c.reads);
    }
    if (c.differing.empty()) {
        // Paranoia may also have told a frame it settled only on a later
        // read as unverified; that stays said.
        if (!c.shape.secure) {
            EXPECT_EQ(rip.outcome.result, RipOutcome::Result::Whole) << rip.outcome.describe();
        }
        EXPECT_NE(rip.outcome.result, RipOutcome::Result::ReadsDiffer);
        EXPECT_TRUE(rip.file == clean.file) << "the agreed audio is not what was written";
    } else {
        EXPECT_EQ(rip.outcome.result, RipOutcome::Result::ReadsDiffer);
        EXPECT_NE(rip.outcome.describe().find("reads differ"), std::string::npos);
        ASSERT_EQ(rip.file.size(), clean.file.size());
        for (size_t b = 0; b < rip.file.size(); ++b) {
            const bool inRun = b >= kWavHeaderSize && [&] {
                const uint32_t frame =
                    static_cast<uint32_t>((b - kWavHeaderSize) / kBytesPerCdFrame);
                for (const auto& [first, count] : c.differing) {
                    if (frame >= first && frame < first + count) {
                        return true;
                    }
                }
                return false;
            }();
            if (!inRun) {
                ASSERT_EQ(rip.file[b], clean.file[b]) << "byte " << b;
            }
        }
    }

    ASSERT_TRUE(rip.outcome.checksums.has_value());
    const uint8_t* audio = rip.file.data() + kWavHeaderSize;
    const size_t audioBytes = rip.file.size() - kWavHeaderSize;
    EXPECT_EQ(rip.outcome.checksums->crc32,
              static_cast<uint32_t>(crc32(0, audio, static_cast<uInt>(audioBytes))));
    if (c.shape.sampleSecs == 0) {
        TrackChecksums file(audioBytes / 4, TrackPlace::Middle);
        file.add(audio, audioBytes);
        ASSERT_TRUE(rip.outcome.checksums->accurateRip.has_value());
        EXPECT_EQ(rip.outcome.checksums->accurateRip->v1, file.accurateRipV1());
        EXPECT_EQ(rip.outcome.checksums->accurateRip->v2, file.accurateRipV2());
    }
    // Progress climbs over both reads to the end, never back.
    ASSERT_FALSE(rip.reports.empty());
    for (size_t i = 1; i < rip.reports.size(); ++i) {
        EXPECT_GE(rip.reports[i].first, rip.reports[i - 1].first);
    }
    EXPECT_EQ(rip.reports.back().first, uint32_t(rip.reports.back().second));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifiedRip,
    ::testing::Values(
        VerifyCase{"Clean", {}, {}, {}, {}, 2},
        VerifyCase{"CleanSecure", {.secure = true}, {}, {}, {}, 2},
        VerifyCase{"CleanPlus667", {.offset = 667}, {}, {}, {}, 2},
        // The first read is noise; the second and third agree on the disc.
        VerifyCase{"FirstReadWrong", {}, {{1300, 1}}, {}, {}, 3},
        // Two noisy reads: the fourth agrees with the third.
        VerifyCase{"TwoReadsWrong", {}, {{1300, 2}, {1301, 1}, {1999, 1}}, {}, {}, 4},
        VerifyCase{"FirstReadWrongMinus1234", {.offset = -1234}, {{1300, 1}}, {}, {}, 3},
        VerifyCase{"FirstReadWrongSecure", {.secure = true}, {{1300, 1}}, {}, {}, 0},
        VerifyCase{"FirstReadWrongInTheFade",
                   {.sampleSecs = 10, .fadeSecs = 4},
                   // The fade starts at frame 450, inside the chunk from 442,
                   // which is written unfaded as every earlier version did.
                   {{1000 + 9 * 75, 1}, {1000 + 7 * 75 + 13, 1}, {1000 + 455, 1}},
                   {},
                   {},
                   3},
        VerifyCase{"FirstReadWrongInTheFadeIn",
                   {.sampleSecs = 6, .fadeSecs = 2, .fadeInSecs = 2, .sampleStartFrame = 300},
                   {{1300 + 40, 1}, {1300 + 6 * 75 - 30, 1}},
                   {},
                   {},
                   3},
        // Every read differs: told with the re-reads spent, never whole.
        VerifyCase{
            "Scratched", {}, {}, {1300, 1301, 1500}, {{300, 2}, {500, 1}}, 2 + kDefaultMaxRetries},
        VerifyCase{"ScratchedSecure", {.secure = true}, {}, {1300, 1301}, {{300, 2}}, 0},
        // Drive frame 1301 holds the end of output frame 299 and the start of 300.
        VerifyCase{"ScratchedPlus667", {.offset = 667}, {}, {1301}, {{299, 2}}, 0},
        VerifyCase{
            "ScratchedInASample", {.sampleSecs = 10, .fadeSecs = 4}, {}, {1100}, {{100, 1}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A clean track is read twice and no more: the second read is the only cost.
TEST(VerifiedRipCost, ACleanTrackIsReadTwice) {
    ScratchDir dir;
    const Rip plain = ripTrack2({}, {}, false, dir.file("plain"));
    const Rip verified = ripTrack2({}, {}, true, dir.file("verified"));
    EXPECT_EQ(verified.driveReads, 2 * plain.driveReads);
    EXPECT_EQ(verified.outcome.describe(), "written whole");
    EXPECT_EQ(verified.outcome.verify->describe(), "verified: 2 reads agree");
}

// A chunk that a plain read could not read is silence no second read can
// confirm: it is told as unreadable, not re-read, and the rest is verified.
TEST(VerifiedRipCost, AnUnreadableChunkIsNotReadAgain) {
    ScratchDir dir;
    fake::DriveScript faults;
    faults.failingFrames = {{1300, 1 << 30}};
    const Rip rip = ripTrack2(faults, {}, true, dir.file("t"));
    EXPECT_EQ(rip.outcome.result, RipOutcome::Result::WithUnreadableStretches);
    EXPECT_EQ(runsOf(rip.outcome.unreadable), (Runs{{286, 26}}));
    ASSERT_TRUE(rip.outcome.verify.has_value());
    EXPECT_TRUE(rip.outcome.verify->agreed());
    EXPECT_EQ(rip.failedReads, kReadAttempts) << "the unreadable chunk was read again";
}

// A stop during the second read ends the rip there and leaves no file.
TEST(VerifiedRipCost, AStopDuringTheSecondReadLeavesNothing) {
    ScratchDir dir;
    // The first read reports 77 times (2000 frames in chunks of 26).
    const Rip rip = ripTrack2({}, {}, true, dir.file("t"), 80);
    EXPECT_EQ(rip.rc, 0);
    EXPECT_EQ(rip.outcome.result, RipOutcome::Result::Cancelled);
    EXPECT_TRUE(rip.file.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.wav")));
}

TEST(VerifyReport, SaysWhetherTheReadsAgree) {
    RipOutcome outcome;
    outcome.result = RipOutcome::Result::ReadsDiffer;
    outcome.verify = VerifyReport{22, {{104, 2}, {300, 1}}};
    EXPECT_EQ(outcome.describe(),
              "written, but its reads differ after 22 reads: 0:01.386 (frame 104, 2 frames), "
              "0:04.000 (frame 300, 1 frame)");
    outcome.unreadable = {{500, 26}};
    EXPECT_EQ(outcome.describe(),
              "written with 1 unreadable stretch, silence in its place: 0:06.666 (frame 500, 26 "
              "frames); its reads differ after 22 reads: 0:01.386 (frame 104, 2 frames), "
              "0:04.000 (frame 300, 1 frame)");
    EXPECT_TRUE(outcome.wroteFile());
}

}  // namespace
