/*
 * Exercises extractFrames and CdDrive::ripTrack against fake::ScriptedDrive, whose script decides
 * which reads fail, how a read answers and where the disc ends. A run reads chunks of
 * kFramesPerRead frames, retries failing reads and writes a WAV whose header declares the track or
 * sample length. It reports progress through a callback that ProgressLog records via
 * RipParams::userData. deliveredAudio and discByte rebuild from fake::fillFrame what the drive
 * holds, so each written value can be checked against the original, a linear fade or silence.
 * Table cases cover lengths, sample mode, unreadable chunks and read offsets; fixture tests cover
 * retries, malformed answers, cancelling, file errors and replacing an older WAV.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "rip/cd_drive.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tests/fakes/scripted_drive.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

// One read of 26 frames of 2352 bytes. The fade changes only at these chunk boundaries, and
// sample-mode reports advance in these steps.
constexpr uint32_t kChunkBytes = kFramesPerRead * kBytesPerCdFrame;  // 61152
constexpr uint32_t kStartFrame = 1000;  // runs begin away from 0 to catch offset mistakes

using Report = std::pair<uint32_t, int32_t>;

// Collects each (done, total) progress report. record is the C-style callback, and the log itself
// travels as the void* user data.
struct ProgressLog {
    std::vector<Report> reports;
    size_t cancelAfter = SIZE_MAX;  // answer false at this report (1-based)

    // Appends the report and answers whether to go on. With cancelAfter 3 the first two calls
    // return true and the third false; the SIZE_MAX default never stops the run.
    static bool record(uint32_t done, int32_t total, void* self) {
        auto* log = static_cast<ProgressLog*>(self);
        log->reports.emplace_back(done, total);
        return log->reports.size() < log->cancelAfter;
    }
};

// Little-endian signed 16-bit value starting at a byte position, not a value index.
int16_t valueAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<int16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// What the drive delivers for a run, with silence for the chunks that cannot
// be read.
std::vector<uint8_t> deliveredAudio(uint32_t frames, const std::set<uint32_t>& unreadable) {
    std::vector<uint8_t> audio;
    audio.reserve(size_t{frames} * kBytesPerCdFrame);
    std::vector<uint8_t> frame(kBytesPerCdFrame);
    for (uint32_t f = 0; f < frames; ++f) {
        // f - f % kFramesPerRead is the first frame of f's chunk; frame 30, for example, lies in
        // the chunk at 26. A listed chunk therefore silences all its frames, including those of a
        // short last chunk.
        if (unreadable.count(f - f % kFramesPerRead) != 0) {
            std::fill(frame.begin(), frame.end(), 0);
        } else {
            // Content is keyed by the absolute drive frame, as the fake drive fills it, so the
            // run's frame f is drive frame 1000 + f.
            fake::fillFrame(kStartFrame + f, frame.data());
        }
        audio.insert(audio.end(), frame.begin(), frame.end());
    }
    return audio;
}

class ExtractFramesTest : public ::testing::Test {
  protected:
    // One scripted track; every run here begins at frame 1000 and asks for at most 20000 frames.
    ExtractFramesTest() : drive_(fake::ScriptedDrive::evenDisc(1, 100000)) {}

    // Asks the fake API for a handle, with the request's size field set to its own struct size
    // first.
    HCDROM openHandle() {
        GETCDHAND request{};
        request.size = sizeof request;
        request.ha = 2;
        request.tgt = 3;
        request.lun = 4;
        return drive_.api().getCdHandle(&request);
    }

    // The run gets a callback only when a log is given, with userData pointing back at that log
    // for record to cast. The WAV goes to track.wav in the scratch folder.
    RipParams params(ProgressLog* log) const {
        RipParams p;
        p.progress = log != nullptr ? ProgressLog::record : nullptr;
        p.userData = log;
        p.basePath = dir_.file("track");
        return p;
    }

    std::string wavPath() const { return dir_.file("track.wav"); }

    ScratchDir dir_;
    fake::ScriptedDrive drive_;
};

// AsRead: every value equals the delivered audio. Faded: values from the first chunk at or after
// the fade start are scaled by the linear gain. Silent: every value is 0.
enum class Content { AsRead, Faded, Silent };

// One extractFrames run from frame 1000, and what it must produce: outcome stretches, file length,
// declared size, progress reports and content.
struct ExtractCase {
    const char* name;
    uint32_t frames;
    int32_t useSample, sampleSecs, fadeSecs;
    std::set<uint32_t> unreadableChunks;        // relative start frames whose three reads fail
    std::vector<UnreadableStretch> unreadable;  // as the outcome tells them
    // Whole chunks are written even past a sample's end, so in sample mode this can exceed
    // declared. For example, 30 s is 5292000 bytes, about 86.5 chunks, so 87 chunks (5320224
    // bytes) follow the header.
    uint32_t audioBytes;                        // physically after the header
    // The length in the header: the track's bytes for a whole rip, or when a short track ends
    // first (1000 frames give 2352000); otherwise sampleSecs times 176400 bytes; 0 for a
    // zero-second sample.
    uint32_t declared;
    // Progress calls: one per read for a whole rip (15000 frames give ceil(15000 / 26) = 577). In
    // sample mode there is no call for the chunk that runs past the sample's end (87 chunks give
    // 86), and none at all for a zero-second sample.
    size_t reports;
    // Whole rips and a negative sample report frames done out of the track's frames. Sample mode
    // reports bytes done out of the sample's bytes. In the 24348 s case that byte count is beyond
    // 32 bits, and both the total and the declared size are the track's 7056000 bytes.
    Report lastReport;
    Content content;
};

// Gives gtest the case name to print instead of the struct's raw bytes.
void PrintTo(const ExtractCase& c, std::ostream* os) {
    *os << c.name;
}

class ExtractFramesTable : public ExtractFramesTest,
                           public ::testing::WithParamInterface<ExtractCase> {};

TEST_P(ExtractFramesTable, FileReportsAndAudio) {
    const ExtractCase& c = GetParam();
    for (uint32_t chunk : c.unreadableChunks) {
        // Failing a read kReadAttempts times uses up every retry, so that chunk is written as
        // silence.
        drive_.script().failingReads[kStartFrame + chunk] = kReadAttempts;
    }
    ProgressLog log;
    RipParams p = params(&log);
    p.useSample = c.useSample;
    p.sampleSecs = c.sampleSecs;
    p.fadeSecs = c.fadeSecs;
    RipOutcome outcome;
    p.outcome = &outcome;
    // Unreadable chunks still let the run succeed with 0; only the outcome records them.
    ASSERT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, c.frames, p), 0);
    EXPECT_EQ(outcome.result, c.unreadable.empty() ? RipOutcome::Result::Whole
                                                   : RipOutcome::Result::WithUnreadableStretches);
    // Adjacent failing chunks are reported as one stretch (chunks 26 and 52 give {26, 52}), and a
    // stretch ends where the run ends (chunks 0 and 26 of a 30-frame run give {0, 30}).
    ASSERT_EQ(outcome.unreadable.size(), c.unreadable.size());
    for (size_t i = 0; i < c.unreadable.size(); ++i) {
        EXPECT_EQ(outcome.unreadable[i].firstFrame, c.unreadable[i].firstFrame);
        EXPECT_EQ(outcome.unreadable[i].frameCount, c.unreadable[i].frameCount);
    }

    const std::vector<uint8_t> file = readFileBytes(wavPath());
    ASSERT_EQ(file.size(), kWavHeaderSize + c.audioBytes);
    // The expected header is built from the declared size alone, so this checks the size field the
    // run wrote.
    const WavHeader header = makeWavHeader(c.declared);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin())) << "declared size";
    EXPECT_EQ(log.reports.size(), c.reports);
    if (!log.reports.empty()) {
        EXPECT_EQ(log.reports.back(), c.lastReport);
    }
    // No case may ask the drive for frames beyond its lead-out.
    EXPECT_EQ(drive_.counters().readsPastLeadOut.load(), 0);

    // Expected bytes for the run, with silence for the chunks made to fail.
    const std::vector<uint8_t> read = deliveredAudio(c.frames, c.unreadableChunks);
    ASSERT_GE(read.size(), c.audioBytes);
    // 30 s at 176400 bytes per second is 5292000.
    const uint64_t sampleBytes = uint64_t(c.sampleSecs) * kBytesPerSecond;
    // Byte where the fade begins: for 30 s with a 5 s fade, 5292000 - 882000 = 4410000.
    const uint64_t fadeStart = sampleBytes - uint64_t(c.fadeSecs) * kBytesPerSecond;
    size_t changed = 0;
    for (uint32_t p = 0; p < c.audioBytes; p += 2) {
        const int16_t original = valueAt(read, p);
        const int16_t written = valueAt(file, kWavHeaderSize + p);
        double expected = original;
        // A zero-second sample with no fade writes one chunk of silence; with a fade, the same
        // chunk comes out as read.
        if (c.content == Content::Silent) {
            expected = 0;
        } else if (c.content == Content::Faded && p - p % kChunkBytes >= fadeStart) {
            // The gain falls linearly from 1 to 0 over the fade, and clamping to sampleSecs gives
            // 0 past the sample's end. At 4464096 bytes, which is 25.307 s, the gain is (30 -
            // 25.307) / 5 = 0.9387.
            const double seconds = std::min(p / double{kBytesPerSecond}, double(c.sampleSecs));
            expected = original * (c.sampleSecs - seconds) / c.fadeSecs;
        }
        // A difference of up to 1 is rounding of the scaled value; only a larger one reaches the
        // exact comparison and stops the loop.
        if (std::abs(written - expected) > 1.0) {
            ASSERT_EQ(written, expected) << "value at audio byte " << p;
        }
        changed += written != original;
    }
    // AsRead must leave every value as read, and the other modes must change at least one.
    EXPECT_EQ(changed > 0, c.content != Content::AsRead);
}

// Full chunks are 61152 bytes; a 30 s sample is 5292000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExtractFramesTable,
    ::testing::Values(
        ExtractCase{"WholeTrack",
                    15000,
                    0,
                    0,
                    0,
                    {},
                    {},
                    35280000,
                    35280000,
                    577,
                    {15000, 15000},
                    Content::AsRead},
        ExtractCase{"Sample30Fade5",
                    20000,
                    1,
                    30,
                    5,
                    {},
                    {},
                    87 * kChunkBytes,
                    5292000,
                    86,
                    {86 * kChunkBytes, 5292000},
                    Content::Faded},
        ExtractCase{"FadeLongerThanSample",
                    20000,
                    1,
                    5,
                    10,
                    {},
                    {},
                    15 * kChunkBytes,
                    882000,
                    14,
                    {14 * kChunkBytes, 882000},
                    Content::AsRead},
        ExtractCase{"NoFade",
                    20000,
                    1,
                    30,
                    0,
                    {},
                    {},
                    87 * kChunkBytes,
                    5292000,
                    86,
                    {86 * kChunkBytes, 5292000},
                    Content::AsRead},
        ExtractCase{"TrackShorterThanSample",
                    1000,
                    1,
                    30,
                    25,
                    {},
                    {},
                    2352000,
                    2352000,
                    39,
                    {2352000, 5292000},
                    Content::Faded},
        ExtractCase{
            "ZeroSampleZeroFade", 20000, 1, 0, 0, {}, {}, kChunkBytes, 0, 0, {}, Content::Silent},
        ExtractCase{
            "ZeroSampleWithFade", 20000, 1, 0, 3, {}, {}, kChunkBytes, 0, 0, {}, Content::AsRead},
        // A negative length asks for no limit: the whole track, reported as such.
        ExtractCase{"NegativeSample",
                    3000,
                    1,
                    -1,
                    0,
                    {},
                    {},
                    3000 * kBytesPerCdFrame,
                    3000 * kBytesPerCdFrame,
                    116,
                    {3000, 3000},
                    Content::AsRead},
        // 4 frames past 24348 s the byte count wraps a 32-bit integer.
        ExtractCase{"SampleLongerThanA32BitByteCount",
                    3000,
                    1,
                    24348,
                    5,
                    {},
                    {},
                    3000 * kBytesPerCdFrame,
                    3000 * kBytesPerCdFrame,
                    116,
                    {3000 * kBytesPerCdFrame, 3000 * kBytesPerCdFrame},
                    Content::AsRead},
        ExtractCase{"UnreadableChunk",
                    100,
                    0,
                    0,
                    0,
                    {26},
                    {{26, 26}},
                    100 * kBytesPerCdFrame,
                    100 * kBytesPerCdFrame,
                    4,
                    {100, 100},
                    Content::AsRead},
        ExtractCase{"UnreadableChunksInASample",
                    20000,
                    1,
                    30,
                    5,
                    {26, 52, 1872},
                    {{26, 52}, {1872, 26}},
                    87 * kChunkBytes,
                    5292000,
                    86,
                    {86 * kChunkBytes, 5292000},
                    Content::Faded},
        ExtractCase{"EveryChunkUnreadable",
                    30,
                    0,
                    0,
                    0,
                    {0, 26},
                    {{0, 30}},
                    30 * kBytesPerCdFrame,
                    30 * kBytesPerCdFrame,
                    2,
                    {30, 30},
                    Content::AsRead},
        ExtractCase{"NoFrames", 0, 0, 0, 0, {}, {}, 0, 0, 0, {}, Content::AsRead}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtractFramesTest, FadeOfAThirtySecondSample) {
    ProgressLog log;
    RipParams p = params(&log);
    p.useSample = 1;
    p.sampleSecs = 30;
    p.fadeSecs = 5;
    ASSERT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 20000, p), 0);
    const std::vector<uint8_t> file = readFileBytes(wavPath());
    const std::vector<uint8_t> read = deliveredAudio(20000, {});

    const size_t fadeBegin = 73 * kChunkBytes;  // 4464096, the first chunk at or after 25 s
    ASSERT_EQ(fadeBegin, 4464096u);
    // The last value before the fade chunk is untouched.
    EXPECT_EQ(valueAt(file, kWavHeaderSize + fadeBegin - 2), valueAt(read, fadeBegin - 2));
    for (size_t p : {fadeBegin, fadeBegin + 2}) {
        // The gain at the fade's first chunk is (30 - 4464096 / 176400) / 5, about 0.9387. The
        // tolerance allows for the ±1 rounding of each written value relative to its size.
        const double gain = double(valueAt(file, kWavHeaderSize + p)) / valueAt(read, p);
        EXPECT_NEAR(gain, 0.9387, 2.0 / std::abs(valueAt(read, p)) + 1e-4);
    }
    // The gain reaches 0 at 30 s and the rest of the last read is silence.
    EXPECT_LE(std::abs(valueAt(file, kWavHeaderSize + 5292000 - 2)), 1);
    // From 5292000 to the end of chunk 87 (5320224 bytes), the written chunk is all zero.
    for (size_t p = kWavHeaderSize + 5292000; p < file.size(); p += 2) {
        ASSERT_EQ(valueAt(file, p), 0) << p;
    }
}

TEST_F(ExtractFramesTest, AnUnreadableChunkCountsAsWrittenSilence) {
    // Only the chunk at relative frame 26 fails, on every attempt.
    drive_.script().failingReads[kStartFrame + 26] = kReadAttempts;
    ProgressLog log;
    RipParams p = params(&log);
    p.useSample = 1;
    p.sampleSecs = 30;
    ASSERT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 100, p), 0);
    // Sample-mode reports count bytes against 5292000. The failed chunk is still counted as
    // written, and the last read covers the remaining 100 - 78 = 22 frames.
    const std::vector<Report> expected{{kChunkBytes, 5292000},
                                       {2 * kChunkBytes, 5292000},
                                       {3 * kChunkBytes, 5292000},
                                       {3 * kChunkBytes + 22 * kBytesPerCdFrame, 5292000}};
    EXPECT_EQ(log.reports, expected);
    // The three good reads take one attempt each, and the bad chunk takes all three.
    EXPECT_EQ(drive_.counters().readAttempts.load(), 3 + 3);
}

TEST_F(ExtractFramesTest, ReadsAreRetriedUpToThreeTimes) {
    // The first read fails twice and its third attempt succeeds.
    drive_.script().failingReads[kStartFrame] = 2;
    ProgressLog log;
    ASSERT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 52, params(&log)), 0);
    // 52 frames are two full chunks, both written as read.
    EXPECT_EQ(readFileBytes(wavPath()).size(), kWavHeaderSize + 2 * kChunkBytes);
    // Two failed attempts plus one success for the first chunk, and one attempt for the second.
    EXPECT_EQ(drive_.counters().readAttempts.load(), 2 + 2);
}

// A driver that answers with fewer bytes than asked, more than its buffer
// holds, or with the data at an offset the buffer cannot hold has not read the
// chunk: it is tried again and, failing that, becomes silence of its length.
TEST_F(ExtractFramesTest, ReadsThatDoNotFillTheChunkExactlyAreFailedAttempts) {
    struct Case {
        const char* name;
        // A 26-frame read fills the whole 61152-byte buffer. An 8-byte start offset therefore
        // leaves room only for the 20-frame runs, and 4 extra claimed bytes overrun it only for 26
        // frames.
        uint32_t frames, shortReadFrames, overclaimBytes, startOffset;
        bool readable;
    } cases[] = {
        {"short", 20, 10, 0, 0, false},
        {"claims more than asked", 20, 0, 4, 0, false},
        {"claims more than the buffer holds", 26, 0, 4, 0, false},
        {"offset past the buffer's room", 26, 0, 0, 8, false},
        {"offset within the buffer's room", 20, 0, 0, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets all three script fields, because the fixture's drive carries them over
        // from the case before.
        drive_.script().shortReadFrames = c.shortReadFrames;
        drive_.script().overclaimBytes = c.overclaimBytes;
        drive_.script().startOffset = c.startOffset;
        // Attempts are counted afresh for each case.
        drive_.counters().readAttempts = 0;
        RipParams p = params(nullptr);
        RipOutcome outcome;
        p.outcome = &outcome;
        ASSERT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, c.frames, p), 0);
        const std::vector<uint8_t> file = readFileBytes(wavPath());
        ASSERT_EQ(file.size(), kWavHeaderSize + c.frames * kBytesPerCdFrame);
        const std::vector<uint8_t> expected =
            deliveredAudio(c.frames, c.readable ? std::set<uint32_t>{} : std::set<uint32_t>{0});
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + kWavHeaderSize));
        EXPECT_EQ(outcome.result, c.readable ? RipOutcome::Result::Whole
                                             : RipOutcome::Result::WithUnreadableStretches);
        // A readable answer is accepted on its first attempt; an unusable one uses every attempt.
        EXPECT_EQ(drive_.counters().readAttempts.load(), c.readable ? 1 : kReadAttempts);
    }
}

TEST_F(ExtractFramesTest, CancelDeletesThePartialFile) {
    // Cancels at the first report and at the third. The same WAV path is reused, so the second
    // iteration also shows nothing remains from the first.
    for (size_t cancelAt : {1u, 3u}) {
        ProgressLog log;
        log.cancelAfter = cancelAt;
        // A cancelled run returns 0, not a failure, and gets no further callback once it has been
        // told to stop.
        EXPECT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 15000, params(&log)), 0);
        EXPECT_EQ(log.reports.size(), cancelAt);
        EXPECT_FALSE(std::filesystem::exists(wavPath()));
    }
}

TEST_F(ExtractFramesTest, WithoutCallbackTheRunCompletes) {
    RipParams p;
    p.basePath = dir_.file("track");
    ASSERT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 100, p), 0);
    // With only the base path set, the run writes exactly the header for 100 frames followed by
    // the audio as delivered.
    EXPECT_EQ(readFileBytes(wavPath()), [] {
        const WavHeader header = makeWavHeader(100 * kBytesPerCdFrame);
        std::vector<uint8_t> expected(header.begin(), header.end());
        const std::vector<uint8_t> audio = deliveredAudio(100, {});
        expected.insert(expected.end(), audio.begin(), audio.end());
        return expected;
    }());
}

TEST_F(ExtractFramesTest, BasePathOfAnyLength) {
    std::filesystem::path deep = dir_.path();
    for (int i = 0; i < 3; ++i) {
        deep /= std::string(120, 'a' + i);
    }
    std::filesystem::create_directories(deep);
    RipParams p;
    // Three 120-character folders and a 200-character name give a path of over 560 characters,
    // while no single name is longer than 200.
    p.basePath = (deep / std::string(200, 'z')).string();
    ASSERT_GT(p.basePath.size(), 560u);
    ASSERT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 30, p), 0);
    // The WAV is created at the long path plus .wav and holds the full run.
    EXPECT_EQ(std::filesystem::file_size(p.basePath + ".wav"),
              kWavHeaderSize + 30 * kBytesPerCdFrame);
}

// Whatever holds the WAV's name and may not be replaced stays as it was, and
// nothing is read from the drive for a file that cannot be made.
TEST_F(ExtractFramesTest, AFileThatCannotBeMadeLeavesWhatIsInTheWay) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
        std::function<bool(const std::string&)> stillThere;
    } cases[] = {
        {"a folder", [](const std::string& p) { fs::create_directory(p); },
         [](const std::string& p) { return fs::is_directory(p); }},
        {"a read-only file",
         [](const std::string& p) {
             // Plants a three-byte file and makes it readable only by its owner.
             writeFileBytes(p, {1, 2, 3});
             fs::permissions(p, fs::perms::owner_read);
         },
         [](const std::string& p) {
             return readFileBytes(p) == std::vector<uint8_t>{1, 2, 3};
         }},
        {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/null", p); },
         [](const std::string& p) { return fs::is_symlink(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the obstacle where track.wav goes.
        c.plant(wavPath());
        RipParams p = params(nullptr);
        RipOutcome outcome;
        p.outcome = &outcome;
        // Failing to create the file ends the run with -1 before any read, so no attempt is
        // counted.
        EXPECT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 30, p), -1);
        EXPECT_EQ(outcome.result, RipOutcome::Result::Failed);
        EXPECT_EQ(outcome.failure, RipOutcome::Failure::CannotCreateFile);
        // The detail names the file that could not be made.
        EXPECT_NE(outcome.detail.find("track.wav"), std::string::npos) << outcome.detail;
        EXPECT_TRUE(c.stillThere(wavPath()));
        EXPECT_EQ(drive_.counters().readAttempts.load(), 0);
        // Removes the obstacle so the next case starts from an empty folder; the check after it
        // shows the run left no temporary file of its own.
        fs::remove_all(wavPath());
        EXPECT_TRUE(fs::is_empty(dir_.path())) << "a temporary file was left";
    }
}

// A disk that fills up: a file-size limit makes every write past it fail, as
// a full disk does. No file is left under either name.
TEST_F(ExtractFramesTest, AWriteErrorFailsAndLeavesNoFile) {
    // Writes past 100000 bytes fail: 30 frames (70560 bytes of audio) stay under the limit, and
    // 15000 frames (35280000) do not.
    const FileSizeLimit limit(100000);
    for (uint32_t frames : {30u, 15000u}) {
        SCOPED_TRACE(frames);
        RipParams p = params(nullptr);
        RipOutcome outcome;
        p.outcome = &outcome;
        // Only the run that outgrows the limit fails.
        EXPECT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, frames, p),
                  frames == 30 ? 0 : -1);
        if (frames == 30) {
            EXPECT_EQ(outcome.result, RipOutcome::Result::Whole);
            // The 30-frame file is removed so that the 15000-frame case can check for an empty
            // folder.
            std::filesystem::remove(wavPath());
            continue;
        }
        EXPECT_EQ(outcome.result, RipOutcome::Result::Failed);
        EXPECT_EQ(outcome.failure, RipOutcome::Failure::WriteError);
        // The detail carries the system's text for the failed write.
        EXPECT_EQ(outcome.detail, "File too large");
        EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    }
}

TEST_F(ExtractFramesTest, AnEarlierWavIsReplacedOnlyWhenTheNewOneIsComplete) {
    // An older three-byte file stands at the WAV's name.
    writeFileBytes(wavPath(), {9, 9, 9});
    ProgressLog log;
    log.cancelAfter = 2;
    // Cancelled at the second of four reports, the run returns 0 and the older file is kept.
    EXPECT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 100, params(&log)), 0);
    EXPECT_EQ(readFileBytes(wavPath()), (std::vector<uint8_t>{9, 9, 9}));
    ASSERT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 100, params(nullptr)), 0);
    // A complete run replaces it with the full 100-frame WAV.
    EXPECT_EQ(readFileBytes(wavPath()).size(), kWavHeaderSize + 100 * kBytesPerCdFrame);
    // Exactly one entry remains, so nothing temporary is left from either run.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Read offsets, ripped through CdDrive so that the lead-out is known. The
// disc: tracks at frames 0, 1000 and 3000, lead-out at 4000.
constexpr uint32_t kOffsetDiscStarts[] = {0, 1000, 3000};
// Track index 0 spans frames 0 to 1000, index 1 spans 1000 to 3000, and index 2 spans 3000 to this
// lead-out.
constexpr uint32_t kOffsetLeadOut = 4000;

// One rip of trackIndex at a read offset, optionally in sample mode. Expected stretches are in
// output frames, while failingReads are keyed by the drive frame a read begins at.
struct OffsetCase {
    const char* name;
    int32_t offset;  // samples
    int trackIndex;
    int32_t useSample = 0, sampleSecs = 0, fadeSecs = 0;
    std::map<uint32_t, int> failingReads = {};       // drive frame a read starts at -> failures
    std::vector<UnreadableStretch> unreadable = {};  // as the outcome tells them
};

void PrintTo(const OffsetCase& c, std::ostream* os) {
    *os << c.name;
}

// The byte at `position` of the disc's audio, counted from frame 0; silence
// outside the disc.
uint8_t discByte(int64_t position) {
    // Before frame 0, or from the lead-out on, there is only silence.
    if (position < 0 || position >= int64_t{kOffsetLeadOut} * kBytesPerCdFrame) {
        return 0;
    }
    // Built once on first use and shared by all cases: 4000 frames, 9408000 bytes, filled as the
    // fake drive fills them.
    static std::vector<uint8_t> disc = [] {
        std::vector<uint8_t> all(size_t{kOffsetLeadOut} * kBytesPerCdFrame);
        for (uint32_t f = 0; f < kOffsetLeadOut; ++f) {
            fake::fillFrame(f, all.data() + size_t{f} * kBytesPerCdFrame);
        }
        return all;
    }();
    return disc[static_cast<size_t>(position)];
}

class ReadOffsetTable : public ExtractFramesTest, public ::testing::WithParamInterface<OffsetCase> {
  protected:
    struct Rip {
        std::vector<uint8_t> file;
        std::vector<Report> reports;
        std::vector<std::pair<uint32_t, uint32_t>> reads;  // start frame, frames
        RipOutcome outcome;
    };

    // Sets the three-track layout on the fixture's drive, rips one track through CdDrive at the
    // given offset, and returns the file, reports, drive reads and outcome.
    Rip rip(int32_t offset, const OffsetCase& c) {
        drive_.script().trackStarts.assign(std::begin(kOffsetDiscStarts),
                                           std::end(kOffsetDiscStarts));
        drive_.script().leadOut = kOffsetLeadOut;
        // Failing reads apply only to the offset rip, so the rip at offset 0 is whole and serves
        // as the reference.
        drive_.script().failingReads = offset == 0 ? std::map<uint32_t, int>{} : c.failingReads;
        Rip result;
        // Records the start frame and length of every read the drive is asked for.
        drive_.script().onRead = [&result](uint32_t start, uint32_t frames) {
            result.reads.emplace_back(start, frames);
        };
        CdDrive cd(drive_.api());
        EXPECT_EQ(cd.open(), 3);
        ProgressLog log;
        RipParams p = params(&log);
        p.trackIndex = c.trackIndex;
        p.useSample = c.useSample;
        p.sampleSecs = c.sampleSecs;
        p.fadeSecs = c.fadeSecs;
        p.readOffset = offset;
        p.outcome = &result.outcome;
        // ripTrack returns 0 in every case, including those with unreadable stretches.
        EXPECT_EQ(cd.ripTrack(p), 0);
        cd.close();
        // The hook captures result by reference, so it is cleared before result leaves this scope
        // and no later read can call into it.
        drive_.script().onRead = nullptr;
        result.file = readFileBytes(wavPath());
        result.reports = log.reports;
        return result;
    }
};

// Every byte of the output is the drive's audio exactly `offset` samples on,
// silence where that lies outside the disc or in an unreadable stretch, faded
// in sample mode; the file, its declared size and the progress reports are
// those of the same rip without an offset.
TEST_P(ReadOffsetTable, OutputIsTheDiscShiftedBySamples) {
    const OffsetCase& c = GetParam();
    const uint32_t start = kOffsetDiscStarts[c.trackIndex];
    // End of the track: the next track's start, or the lead-out for the last track.
    const uint32_t end =
        c.trackIndex + 1 < 3 ? kOffsetDiscStarts[c.trackIndex + 1] : kOffsetLeadOut;
    const Rip plain = rip(0, c);
    const Rip shifted = rip(c.offset, c);

    EXPECT_EQ(shifted.outcome.result, c.unreadable.empty()
                                          ? RipOutcome::Result::Whole
                                          : RipOutcome::Result::WithUnreadableStretches);
    ASSERT_EQ(shifted.outcome.unreadable.size(), c.unreadable.size());
    for (size_t i = 0; i < c.unreadable.size(); ++i) {
        EXPECT_EQ(shifted.outcome.unreadable[i].firstFrame, c.unreadable[i].firstFrame);
        EXPECT_EQ(shifted.outcome.unreadable[i].frameCount, c.unreadable[i].frameCount);
    }
    // An offset moves the audio but changes neither the length, the header nor the reports.
    ASSERT_EQ(shifted.file.size(), plain.file.size()) << "the track's length";
    EXPECT_TRUE(
        std::equal(shifted.file.begin(), shifted.file.begin() + kWavHeaderSize, plain.file.begin()))
        << "declared size";
    EXPECT_EQ(shifted.reports, plain.reports);
    if (c.useSample == 0) {
        // Without sample mode, the audio is exactly the track's frames, for example 2000 frames
        // for track index 1.
        EXPECT_EQ(shifted.file.size(), kWavHeaderSize + size_t{end - start} * kBytesPerCdFrame);
    }

    // Nothing outside the disc is asked of the drive, one frame more at most.
    EXPECT_EQ(drive_.counters().readsPastLeadOut.load(), 0);
    for (const auto& [first, frames] : shifted.reads) {
        EXPECT_LE(first + frames, kOffsetLeadOut) << first;
        // A read may be one frame longer than 26, because an offset that is not a whole number of
        // frames needs part of the next frame; +667 samples, for example, is 1 frame and 316
        // bytes.
        EXPECT_LE(frames, kFramesPerRead + 1) << first;
    }

    const auto unreadable = [&](uint32_t frame) {
        for (const UnreadableStretch& s : c.unreadable) {
            if (frame >= s.firstFrame && frame < s.firstFrame + s.frameCount) {
                return true;
            }
        }
        return false;
    };
    const uint64_t sampleBytes = uint64_t(c.sampleSecs) * kBytesPerSecond;
    const uint64_t fadeStart = sampleBytes - uint64_t(c.fadeSecs) * kBytesPerSecond;
    // A stereo sample is 4 bytes, so +667 samples moves 2668 bytes.
    const int64_t shiftBytes = int64_t{c.offset} * 4;
    const size_t audioBytes = shifted.file.size() - kWavHeaderSize;
    for (size_t b = 0; b < audioBytes; b += 2) {
        // The disc byte that feeds output byte b: the track start plus b plus the shift. It may
        // fall before frame 0 or past the lead-out, where discByte gives silence.
        const int64_t at = int64_t{start} * kBytesPerCdFrame + int64_t(b) + shiftBytes;
        // Bytes past the track's end are expected to be silent.
        const bool inTrack = b < size_t{end - start} * kBytesPerCdFrame;
        // Stretches are given in output frames, so the check uses the frame of b within the file.
        const bool unread = unreadable(static_cast<uint32_t>(b / kBytesPerCdFrame));
        const int16_t original = inTrack && !unread
                                     ? static_cast<int16_t>(discByte(at) | discByte(at + 1) << 8)
                                     : int16_t{0};
        double expected = original;
        // The same per-chunk linear fade as in the table above, applied to the shifted audio.
        if (c.useSample != 0 && b - b % kChunkBytes >= fadeStart) {
            const double seconds = std::min(b / double{kBytesPerSecond}, double(c.sampleSecs));
            expected = original * (c.sampleSecs - seconds) / c.fadeSecs;
        }
        const int16_t written = valueAt(shifted.file, kWavHeaderSize + b);
        if (std::abs(written - expected) > 1.0) {
            ASSERT_EQ(written, expected) << "value at audio byte " << b;
        }
    }
    // The shifted file must differ from the plain one, so a run that ignored the offset cannot
    // pass.
    EXPECT_NE(shifted.file, plain.file) << "the audio did not move";
}

// 588 samples make one 2352-byte frame, so 588 * 1500 moves 1500 frames, more than the 1000 frames
// of the first or last track. With +1 on the last track (frames 3000 to 4000), output chunk k is
// read from 3000 + 26k. Reads at 3026 and 3052 therefore make one stretch {26, 52}, and 3988 is
// the last chunk: the 12 frames left after 38 full chunks.
INSTANTIATE_TEST_SUITE_P(
    Offsets, ReadOffsetTable,
    ::testing::Values(
        OffsetCase{.name = "PlusOne", .offset = 1, .trackIndex = 1},
        OffsetCase{.name = "MinusOne", .offset = -1, .trackIndex = 1},
        OffsetCase{.name = "PlusOneFrame", .offset = 588, .trackIndex = 1},
        OffsetCase{.name = "MinusOneFrame", .offset = -588, .trackIndex = 1},
        OffsetCase{.name = "Plus667", .offset = 667, .trackIndex = 1},
        OffsetCase{.name = "Minus1234", .offset = -1234, .trackIndex = 1},
        OffsetCase{.name = "FirstTrackMinus1", .offset = -1, .trackIndex = 0},
        OffsetCase{.name = "FirstTrackMinus1234", .offset = -1234, .trackIndex = 0},
        OffsetCase{.name = "LastTrackPlus1", .offset = 1, .trackIndex = 2},
        OffsetCase{.name = "LastTrackPlus667", .offset = 667, .trackIndex = 2},
        // Further than the whole last track: only silence, nothing read.
        OffsetCase{.name = "LastTrackPastTheDisc", .offset = 588 * 1500, .trackIndex = 2},
        OffsetCase{.name = "FirstTrackBeforeTheDisc", .offset = -588 * 1500, .trackIndex = 0},
        OffsetCase{.name = "SampleWithFadePlus667",
                   .offset = 667,
                   .trackIndex = 1,
                   .useSample = 1,
                   .sampleSecs = 10,
                   .fadeSecs = 3},
        OffsetCase{.name = "SampleWithFadeMinus1234AtTheDiscStart",
                   .offset = -1234,
                   .trackIndex = 0,
                   .useSample = 1,
                   .sampleSecs = 5,
                   .fadeSecs = 5},
        // 667 samples are one frame and 316 bytes: output chunk 1 (frames
        // 26..51) is read from frame 1000 + 1 + 26.
        OffsetCase{.name = "UnreadableChunkPlus667",
                   .offset = 667,
                   .trackIndex = 1,
                   .failingReads = {{1027, kReadAttempts}},
                   .unreadable = {{26, 26}}},
        // -1234 samples are 3 frames back and 2120 bytes in: the first read
        // starts at frame 0 and covers output bytes from 4936 (frame 2) on.
        OffsetCase{.name = "UnreadableAtTheDiscStartMinus1234",
                   .offset = -1234,
                   .trackIndex = 0,
                   .failingReads = {{0, kReadAttempts}},
                   .unreadable = {{2, 24}}},
        // Two unreadable chunks in a row are one stretch; the last chunk of
        // the last track, read up to the lead-out, too.
        OffsetCase{
            .name = "UnreadableRunAndEndPlus1",
            .offset = 1,
            .trackIndex = 2,
            .failingReads = {{3026, kReadAttempts}, {3052, kReadAttempts}, {3988, kReadAttempts}},
            .unreadable = {{26, 52}, {988, 12}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an offset the reads are those of every earlier rip: 26 frames from
// the track's start on, the last one shorter.
TEST_F(ExtractFramesTest, NoOffsetReadsTheChunksAsBefore) {
    // Collects the reads made for a 60-frame run.
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    drive_.script().onRead = [&reads](uint32_t start, uint32_t frames) {
        reads.emplace_back(start, frames);
    };
    RipParams p = params(nullptr);
    // Passes 1060, which is 1000 + 60, the frame just after the run.
    ASSERT_EQ(extractFrames(drive_.api(), openHandle(), kStartFrame, 60, p, 1060), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> expected{
        {kStartFrame, 26}, {kStartFrame + 26, 26}, {kStartFrame + 52, 8}};
    EXPECT_EQ(reads, expected);
}

TEST(TrackBuffer, ZeroFilledWithItsCapacity) {
    // A buffer sized for one read.
    const TrackBuffer buffer = allocTrackBuffer(kFramesPerRead);
    ASSERT_NE(buffer, nullptr);
    // 26 frames of 2352 bytes.
    EXPECT_EQ(buffer->maxLen, 61152u);
    // OR-ing the header fields gives 0 only if each of them is 0.
    EXPECT_EQ(
        buffer->startFrame | buffer->numFrames | buffer->len | buffer->status | buffer->startOffset,
        0u);
    const uint8_t* data = TrackBufData(buffer.get());
    EXPECT_TRUE(std::all_of(data, data + buffer->maxLen, [](uint8_t b) { return b == 0; }));
    // Returns null for 0xFFFFFFFF frames, whose byte size does not fit in 32 bits.
    EXPECT_EQ(allocTrackBuffer(0xFFFFFFFFu), nullptr);
}

}  // namespace
