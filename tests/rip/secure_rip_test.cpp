// Secure rips: on a disc image exactly the plain rip; on a drive that fails,
// the frames that stayed unreadable told exactly, in the track's own frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "rip/cd_drive.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tests/fakes/scripted_drive.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

// Checks that a secure rip of a disc image gives the same bytes and progress reports as a plain
// rip, and that on a scripted drive with failing or noisy frames it reports exactly the stretches
// that never read, numbered from the track's first output frame. ripTrack runs CdDrive::ripTrack
// with a ProgressLog callback and returns the file, the outcome and the reports. Image cases read
// a cue image added as a CD device; fault cases read a fake::ScriptedDrive, and discByte gives the
// bytes that drive's disc holds so output can be checked byte for byte. kNever is a failing-read
// count no retry reaches.
constexpr int kNever = 1 << 30;

// The result of one rip: the .wav file's bytes with the header included, the outcome the rip
// filled in, and every (done, total) progress report in the order it came.
struct Rip {
    std::vector<uint8_t> file;
    RipOutcome outcome;
    std::vector<std::pair<uint32_t, int32_t>> reports;
};

struct ProgressLog {
    std::vector<std::pair<uint32_t, int32_t>> reports;
    size_t cancelAt = SIZE_MAX;  // answer false at this report (1-based)

    // Progress callback: `self` must point at a ProgressLog. It appends the report and answers
    // false, asking the rip to stop, once the count of reports reaches cancelAt; with cancelAt = 3
    // the third report is answered false. The SIZE_MAX default never stops a rip.
    static bool record(uint32_t done, int32_t total, void* self) {
        auto* log = static_cast<ProgressLog*>(self);
        log->reports.emplace_back(done, total);
        return log->reports.size() < log->cancelAt;
    }
};

// How a track is ripped: the track's index from 0, the read offset in samples, and an optional
// sample length and fade in seconds.
struct RipShape {
    int trackIndex = 0;
    int32_t offset = 0;
    int32_t sampleSecs = 0;  // 0: the whole track
    int32_t fadeSecs = 0;
};

Rip ripTrack(CdDrive& cd, const std::string& basePath, const RipShape& shape, bool secure) {
    Rip rip;
    ProgressLog log;
    RipParams params;
    params.progress = ProgressLog::record;
    params.userData = &log;
    params.basePath = basePath;
    params.trackIndex = shape.trackIndex;
    params.readOffset = shape.offset;
    // useSample is derived from sampleSecs, so a shape with sampleSecs 0 turns the sample off.
    params.useSample = shape.sampleSecs > 0 ? 1 : 0;
    params.sampleSecs = shape.sampleSecs;
    params.fadeSecs = shape.fadeSecs;
    params.secureRead = secure;
    params.outcome = &rip.outcome;
    EXPECT_EQ(cd.ripTrack(params), 0);
    rip.file = readFileBytes(basePath + ".wav");
    rip.reports = log.reports;
    return rip;
}

struct ImageCase {
    const char* name;
    RipShape shape;
};

// Gives gtest the case's name to print when a parameter is shown, instead of the struct's raw
// bytes.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

class SecureImageRip : public ::testing::TestWithParam<ImageCase> {
  protected:
    // The device list is kept outside the fixture: it is cleared before each case so the image
    // added below is the only device, and after it so no image path outlives the scratch folder.
    void SetUp() override { ClearCDDevices(); }
    void TearDown() override { ClearCDDevices(); }
    ScratchDir dir_;
};

// Through the real CD-access library: a secure rip of an image is the plain
// rip byte for byte, with the same progress reports, at the disc's edges
// too, where a read offset takes silence from outside the disc.
TEST_P(SecureImageRip, IsThePlainRipByteForByte) {
    const RipShape& shape = GetParam().shape;
    DiscImagePlan disc;
    disc.trackSeconds = {8.0, 6.5, 7.2};
    disc.pregapSeconds = 1.5;  // digital silence before tracks 2 and 3
    disc.seed = 5;
    std::string error;
    ASSERT_TRUE(writeDiscImage(dir_.file("disc.cue"), disc, &error)) << error;
    AddCDDevice(dir_.file("disc.cue").c_str());
    CdDrive cd;
    // open() answers 3 here, as many as the image has tracks.
    ASSERT_EQ(cd.open(), 3);
    // Both rips use the same open drive, plain first; their files differ in name so neither
    // overwrites the other.
    const Rip plain = ripTrack(cd, dir_.file("plain"), shape, false);
    const Rip secure = ripTrack(cd, dir_.file("secure"), shape, true);
    EXPECT_EQ(cd.close(), 1);

    EXPECT_EQ(plain.outcome.result, RipOutcome::Result::Whole);
    EXPECT_EQ(secure.outcome.result, RipOutcome::Result::Whole) << secure.outcome.describe();
    ASSERT_EQ(secure.file.size(), plain.file.size());
    EXPECT_TRUE(secure.file == plain.file);
    EXPECT_EQ(secure.reports, plain.reports);
    // The generated tracks are noise-like, so more than half of the audio bytes are nonzero; two
    // rips that both wrote silence would match each other and still fail here.
    const auto audible = std::count_if(plain.file.begin() + kWavHeaderSize, plain.file.end(),
                                       [](uint8_t b) { return b != 0; });
    EXPECT_GT(audible, int64_t(plain.file.size() / 2)) << "a rip of silence proves nothing";
}

// Offsets are in samples: -1234 on the first track and +667 on the last make the rip reach before
// frame 0 or past the end of the disc, where both rips must take the same silence.
INSTANTIATE_TEST_SUITE_P(
    Tracks, SecureImageRip,
    ::testing::Values(ImageCase{"FirstTrack", {}}, ImageCase{"MiddleTrack", {.trackIndex = 1}},
                      ImageCase{"LastTrack", {.trackIndex = 2}},
                      ImageCase{"FadedSample", {.trackIndex = 1, .sampleSecs = 4, .fadeSecs = 2}},
                      ImageCase{"FirstTrackMinus1234", {.trackIndex = 0, .offset = -1234}},
                      ImageCase{"MiddleTrackPlus667", {.trackIndex = 1, .offset = 667}},
                      ImageCase{"LastTrackPlus667", {.trackIndex = 2, .offset = 667}},
                      ImageCase{"FadedSampleMinus30",
                                {.trackIndex = 2, .offset = -30, .sampleSecs = 3, .fadeSecs = 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// A scripted disc: tracks at frames 0, 1000 and 3000, lead-out at 4000.
constexpr uint32_t kStarts[] = {0, 1000, 3000};
constexpr uint32_t kLeadOut = 4000;

// `unreadable` counts output frames from the track's first frame: drive frame 1300 of the track
// starting at 1000 is output frame 300. A failing count below kNever lets a frame read once that
// many reads have failed; noisyFrames go to the script as they stand.
struct FaultCase {
    const char* name;
    RipShape shape;
    std::map<uint32_t, int> failingFrames;  // drive frame -> reads that fail
    std::set<uint32_t> noisyFrames;
    std::vector<UnreadableStretch> unreadable;  // as the outcome tells them
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Turns (first frame, count) runs into frames that never read: {{1020, 21}} marks frames 1020 to
// 1040.
std::map<uint32_t, int> never(std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
    std::map<uint32_t, int> frames;
    for (const auto& [first, count] : runs) {
        for (uint32_t f = first; f < first + count; ++f) {
            frames[f] = kNever;
        }
    }
    return frames;
}

// The disc's byte at `position` from frame 0; silence outside the disc.
uint8_t discByte(int64_t position) {
    // Positions below 0, or at or past the lead-out's 4000 * kBytesPerCdFrame bytes, read as
    // silence, as a rip whose offset reaches outside the disc must write.
    if (position < 0 || position >= int64_t{kLeadOut} * kBytesPerCdFrame) {
        return 0;
    }
    // Built once, on the first call, from fake::fillFrame for every frame up to the lead-out.
    static const std::vector<uint8_t> disc = [] {
        std::vector<uint8_t> all(size_t{kLeadOut} * kBytesPerCdFrame);
        for (uint32_t f = 0; f < kLeadOut; ++f) {
            fake::fillFrame(f, all.data() + size_t{f} * kBytesPerCdFrame);
        }
        return all;
    }();
    return disc[static_cast<size_t>(position)];
}

class SecureFaultRip : public ::testing::TestWithParam<FaultCase> {};

// Frames that never read are told exactly and are silence; frames that read
// on a later attempt are not told and come out exact; every other byte is the
// disc's, moved by the offset.
TEST_P(SecureFaultRip, StretchesAreExactAndTheRestIsTheDisc) {
    const FaultCase& c = GetParam();
    ScratchDir dir;
    fake::DriveScript script;
    script.trackStarts.assign(std::begin(kStarts), std::end(kStarts));
    script.leadOut = kLeadOut;
    script.failingFrames = c.failingFrames;
    script.noisyFrames = c.noisyFrames;
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    ASSERT_EQ(cd.open(), 3);
    const Rip rip = ripTrack(cd, dir.file("t"), c.shape, true);
    cd.close();

    // Stretches are compared as (first, count) pairs in order, so a stretch that is extra,
    // missing, merged or split fails.
    std::vector<std::pair<uint32_t, uint32_t>> told, expected;
    for (const UnreadableStretch& s : rip.outcome.unreadable) {
        told.emplace_back(s.firstFrame, s.frameCount);
    }
    for (const UnreadableStretch& s : c.unreadable) {
        expected.emplace_back(s.firstFrame, s.frameCount);
    }
    EXPECT_EQ(told, expected);
    // The result follows from the expected stretches alone: none means Whole.
    EXPECT_EQ(rip.outcome.result, c.unreadable.empty()
                                      ? RipOutcome::Result::Whole
                                      : RipOutcome::Result::WithUnreadableStretches);
    // Even with a positive offset on the last track the drive must never be asked for frames at or
    // past the lead-out.
    EXPECT_EQ(drive.counters().readsPastLeadOut.load(), 0);

    // start and end bound the track on the scripted disc, index 2 ending at the lead-out; a whole
    // rip of index 1 is 3000 - 1000 = 2000 frames after the header.
    const uint32_t start = kStarts[c.shape.trackIndex];
    const uint32_t end = c.shape.trackIndex < 2 ? kStarts[c.shape.trackIndex + 1] : kLeadOut;
    if (c.shape.sampleSecs == 0) {
        ASSERT_EQ(rip.file.size(), kWavHeaderSize + size_t{end - start} * kBytesPerCdFrame);
    } else {
        // A sample may come out longer than sampleSecs, so only a lower bound holds.
        ASSERT_GE(rip.file.size(), kWavHeaderSize + size_t(c.shape.sampleSecs) * kBytesPerSecond);
    }
    // Whether output byte b lies in an expected stretch, judged by its output frame b /
    // kBytesPerCdFrame.
    const auto inStretch = [&](size_t byte) {
        const uint32_t frame = static_cast<uint32_t>(byte / kBytesPerCdFrame);
        return std::any_of(c.unreadable.begin(), c.unreadable.end(), [&](const auto& s) {
            return frame >= s.firstFrame && frame < s.firstFrame + s.frameCount;
        });
    };
    // Whether a disc position lies in a frame that never reads; frames that fail only a few times,
    // and positions before the disc, do not count.
    const auto unreadableOnDisc = [&](int64_t position) {
        return position >= 0 &&
               c.failingFrames.count(static_cast<uint32_t>(position / kBytesPerCdFrame)) != 0 &&
               c.failingFrames.at(static_cast<uint32_t>(position / kBytesPerCdFrame)) == kNever;
    };
    // Output byte b is disc byte start * 2352 + b + offset * 4, four bytes to a stereo sample.
    // Outside the stretches every byte must be the disc's; inside one only bytes taken from a
    // never-reading frame are checked, as zeros, and the rest of the stretch is left unchecked.
    for (size_t b = 0; b < rip.file.size() - kWavHeaderSize; ++b) {
        const int64_t at =
            int64_t{start} * kBytesPerCdFrame + int64_t(b) + int64_t{c.shape.offset} * 4;
        const uint8_t written = rip.file[kWavHeaderSize + b];
        if (!inStretch(b)) {
            ASSERT_EQ(written, discByte(at)) << "audio byte " << b;
        } else if (unreadableOnDisc(at)) {
            ASSERT_EQ(written, 0) << "audio byte " << b << " of a frame that never reads";
        }
    }
}

// Minus1234AtTheDiscStart: -1234 samples are 4936 bytes, two frames and 232 bytes, so disc frame 0
// lands at output bytes 4936 to 7287, in output frames 2 and 3, while output frames 0 and 1 lie
// before the disc and must be silence. Sample: 10 seconds are 750 frames, so the bad frame at
// output frame 900 lies past the sample's end and is not told.
INSTANTIATE_TEST_SUITE_P(
    Faults, SecureFaultRip,
    ::testing::Values(
        FaultCase{"OneFrame", {.trackIndex = 1}, never({{1300, 1}}), {}, {{300, 1}}},
        FaultCase{"RunsAcrossChunks",
                  {.trackIndex = 1},
                  never({{1020, 21}, {1500, 2}}),
                  {},
                  {{20, 21}, {500, 2}}},
        FaultCase{"FirstFrameOfTheDisc", {.trackIndex = 0}, never({{0, 1}}), {}, {{0, 1}}},
        FaultCase{"FirstFrameOfATrack", {.trackIndex = 1}, never({{1000, 2}}), {}, {{0, 2}}},
        FaultCase{"LastFrameOfTheDisc", {.trackIndex = 2}, never({{3999, 1}}), {}, {{999, 1}}},
        FaultCase{
            "ReadOnRetry", {.trackIndex = 1}, {{1000, 2}, {1300, 3}, {1301, 5}, {1999, 4}}, {}, {}},
        FaultCase{"Scratched", {.trackIndex = 1}, {}, {1300, 1301, 1302}, {{300, 3}}},
        // One frame on: drive frame 1301 is output frame 300.
        FaultCase{
            "PlusOneFrame", {.trackIndex = 1, .offset = 588}, never({{1301, 1}}), {}, {{300, 1}}},
        // 667 samples are a frame and 316 bytes: drive frame 1301 holds the
        // end of output frame 299 and the start of 300.
        FaultCase{"Plus667", {.trackIndex = 1, .offset = 667}, never({{1301, 1}}), {}, {{299, 2}}},
        FaultCase{"Minus1234AtTheDiscStart",
                  {.trackIndex = 0, .offset = -1234},
                  never({{0, 1}}),
                  {},
                  {{2, 2}}},
        // Unfaded, so that every byte is the disc's; the sample ends before
        // the second bad frame.
        FaultCase{"Sample",
                  {.trackIndex = 1, .sampleSecs = 10, .fadeSecs = 0},
                  never({{1100, 1}, {1900, 1}}),
                  {},
                  {{100, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop asked for by the progress report ends the rip there: nothing more is
// read, and between two reports paranoia reads a few chunks' worth at most.
TEST(SecureRip, ACancelStopsAtTheChunkInHand) {
    ScratchDir dir;
    // One track of 20000 frames, so open() answers 1.
    fake::ScriptedDrive drive(fake::ScriptedDrive::evenDisc(1, 20000));
    std::vector<uint32_t> framesAtReport;
    uint32_t framesRead = 0;
    // onRead adds up every frame the drive is asked for, so framesRead holds what has been read
    // when each report arrives.
    drive.script().onRead = [&framesRead](uint32_t, uint32_t frames) { framesRead += frames; };
    // The callback is a plain function pointer, so what it needs reaches it through userData.
    struct Log {
        std::vector<uint32_t>* framesAtReport;
        const uint32_t* framesRead;
    } log{&framesAtReport, &framesRead};
    CdDrive cd(drive.api());
    ASSERT_EQ(cd.open(), 1);
    RipParams params;
    params.basePath = dir.file("t");
    params.secureRead = true;
    params.userData = &log;
    // Records the frames read at each report and answers false at the 40th, which cancels the rip.
    params.progress = [](uint32_t, int32_t, void* self) {
        auto* l = static_cast<Log*>(self);
        l->framesAtReport->push_back(*l->framesRead);
        return l->framesAtReport->size() < 40;
    };
    RipOutcome outcome;
    params.outcome = &outcome;
    ASSERT_EQ(cd.ripTrack(params), 0);
    EXPECT_EQ(outcome.result, RipOutcome::Result::Cancelled);
    ASSERT_EQ(framesAtReport.size(), 40u);
    // The count at the 40th report equals the final count, so no read happened after the stop was
    // asked.
    EXPECT_EQ(framesRead, framesAtReport.back()) << "read after the stop";
    // Between any two reports, at most ten reads of kFramesPerRead frames may have been made.
    uint32_t before = 0;
    for (uint32_t at : framesAtReport) {
        EXPECT_LE(at - before, 10 * kFramesPerRead);
        before = at;
    }
    // A cancelled rip leaves no .wav file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.wav")));
}

TEST(RipOutcome, SaysWhatTheStretchesHold) {
    // Times are frames at 75 a second, cut rather than rounded: frame 104 is 1.3866 seconds, shown
    // as 0:01.386, and frame 300 is 0:04.000. Setting secureRead changes what the stretches are
    // said to hold, and two stretches take the plural.
    RipOutcome outcome;
    outcome.result = RipOutcome::Result::WithUnreadableStretches;
    outcome.unreadable = {{104, 26}};
    EXPECT_EQ(outcome.describe(),
              "written with 1 unreadable stretch, silence in its place: 0:01.386 (frame 104, 26 "
              "frames)");
    outcome.secureRead = true;
    outcome.unreadable.push_back({300, 1});
    EXPECT_EQ(outcome.describe(),
              "written with 2 unreadable stretches, silence or unverified audio in their place: "
              "0:01.386 (frame 104, 26 frames), 0:04.000 (frame 300, 1 frame)");
}

}  // namespace
