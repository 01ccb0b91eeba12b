// Samples that start later in the track and fade in, extracted from the
// scripted drive and compared with the drive's own bytes, faded by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "rip/cd_drive.h"
#include "rip/sample_window.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tests/fakes/scripted_drive.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

constexpr uint32_t kTrackStart = 1000;

HCDROM openHandle(const fake::ScriptedDrive& drive) {
    GETCDHAND request{};
    request.size = sizeof request;
    request.ha = 2;
    request.tgt = 3;
    request.lun = 4;
    return drive.api().getCdHandle(&request);
}

int16_t valueAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<int16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// The drive's bytes from byte `first` counted from the track's start (which
// may lie before it), `count` of them.
std::vector<uint8_t> driveBytes(int64_t first, size_t count) {
    const int64_t frameBytes = kBytesPerCdFrame;
    const int64_t firstFrame =
        (first - (((first % frameBytes) + frameBytes) % frameBytes)) / frameBytes;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> frame(kBytesPerCdFrame);
    for (int64_t f = firstFrame; bytes.size() < count + 2 * kBytesPerCdFrame; ++f) {
        fake::fillFrame(static_cast<uint32_t>(kTrackStart + f), frame.data());
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    const int64_t skip = first - firstFrame * frameBytes;
    return {bytes.begin() + skip, bytes.begin() + skip + static_cast<int64_t>(count)};
}

struct StartCase {
    const char* name;
    uint32_t trackFrames;
    uint32_t startFrame;
    int32_t sampleSecs, fadeOutSecs, fadeInSecs;
    int32_t readOffset;
    // What comes out, worked out by hand.
    uint32_t firstFrame;     // of the track, where the sample begins
    uint32_t writtenBytes;   // after the header, all of them declared
    double fadeIn, fadeOut;  // seconds as applied
    double length;           // seconds the fades are laid over
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class SampleStartTable : public ::testing::TestWithParam<StartCase> {};

TEST_P(SampleStartTable, TheSampleIsTheTracksAudioFadedAtBothEnds) {
    const StartCase& c = GetParam();
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(1, 40000);
    fake::ScriptedDrive drive(script);
    const HCDROM handle = openHandle(drive);
    ScratchDir dir;
    RipParams p;
    p.basePath = dir.file("clip");
    p.useSample = 1;
    p.sampleSecs = c.sampleSecs;
    p.fadeSecs = c.fadeOutSecs;
    p.fadeInSecs = c.fadeInSecs;
    p.sampleStartFrame = c.startFrame;
    p.readOffset = c.readOffset;

    const SampleWindow window = planSampleWindow(p, c.trackFrames);
    EXPECT_EQ(window.skipFrames, c.firstFrame);
    EXPECT_NEAR(window.fadeInSecs, c.fadeIn, 1e-9);
    EXPECT_NEAR(window.fadeOutSecs, c.fadeOut, 1e-9);
    EXPECT_NEAR(window.lengthSecs, c.length, 1e-9);

    ASSERT_EQ(extractFrames(drive.api(), handle, kTrackStart, c.trackFrames, p), 0);
    const std::vector<uint8_t> file = readFileBytes(p.basePath + ".wav");
    ASSERT_EQ(file.size(), kWavHeaderSize + c.writtenBytes);
    const WavHeader header = makeWavHeader(c.writtenBytes);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    EXPECT_EQ(drive.counters().readsPastLeadOut.load(), 0);

    const int64_t first = int64_t{c.firstFrame} * kBytesPerCdFrame + int64_t{c.readOffset} * 4;
    const std::vector<uint8_t> track = driveBytes(first, c.writtenBytes);
    size_t faded = 0;
    for (uint32_t at = 0; at < c.writtenBytes; at += 2) {
        const double t = at / double{kBytesPerSecond};
        double gain = 1;
        if (t < c.fadeIn) {
            gain = t / c.fadeIn;
        } else if (t > c.length - c.fadeOut) {
            gain = (c.length - t) / c.fadeOut;
        }
        const int16_t original = valueAt(track, at);
        const double expected = original * gain;
        const int16_t written = valueAt(file, kWavHeaderSize + at);
        if (std::abs(written - expected) > 1.0) {
            ASSERT_EQ(written, expected) << "audio byte " << at << ", " << t << " s";
        }
        faded += written != original;
    }
    EXPECT_EQ(faded > 0, c.fadeIn > 0 || c.fadeOut > 0);
}

// 75 frames a second; 176400 bytes a second.
INSTANTIATE_TEST_SUITE_P(
    Samples, SampleStartTable,
    ::testing::Values(
        StartCase{"StartAndFadeIn", 20000, 750, 30, 5, 2, 0, 750, 5292000, 2, 5, 30},
        // 20 s of the track are left: the sample ends, and fades, there.
        StartCase{"RunsPastTheTracksEnd", 3000, 1500, 30, 5, 0, 0, 1500, 3528000, 0, 5, 20},
        // The last 30 s of a 40 s track.
        StartCase{"StartsPastTheTracksEnd", 3000, 3000, 30, 5, 1, 0, 750, 5292000, 1, 5, 30},
        StartCase{"StartsPastTheEndOfAShortTrack", 1000, 5000, 30, 5, 0, 0, 0, 2352000, 0, 5,
                  2352000.0 / 176400},
        // 3 + 6 s of fades in a 6 s sample: 2 s in, 4 s out.
        StartCase{"FadesLongerThanTheSample", 20000, 75, 6, 6, 3, 0, 75, 1058400, 2, 4, 6},
        StartCase{"FadeInFromTheTracksStart", 20000, 0, 10, 0, 4, 0, 0, 1764000, 4, 0, 10},
        // From the start, a track shorter than the sample ends as it always
        // did: its fade-out laid over the full 30 s, never reaching silence.
        StartCase{"FadeInOfATrackShorterThanTheSample", 1000, 0, 30, 25, 2, 0, 0, 2352000, 2, 25,
                  30},
        // The offset moves the audio, not the sample's place in the track.
        StartCase{"StartWithAReadOffset", 20000, 750, 8, 2, 1, 333, 750, 1411200, 1, 2, 8},
        StartCase{"StartWithANegativeReadOffset", 20000, 1, 8, 2, 0, -700, 1, 1411200, 0, 2, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// A sample that starts later reads its own frames only.
TEST(SampleStart, ReadsNothingBeforeTheSample) {
    fake::ScriptedDrive drive(fake::ScriptedDrive::evenDisc(1, 40000));
    uint32_t lowest = UINT32_MAX;
    drive.script().onRead = [&](uint32_t frame, uint32_t) { lowest = std::min(lowest, frame); };
    ScratchDir dir;
    RipParams p;
    p.basePath = dir.file("clip");
    p.useSample = 1;
    p.sampleSecs = 4;
    p.sampleStartFrame = 6000;
    ASSERT_EQ(extractFrames(drive.api(), openHandle(drive), kTrackStart, 20000, p), 0);
    EXPECT_EQ(lowest, kTrackStart + 6000);
    EXPECT_EQ(drive.counters().readAttempts.load(), (300 + 25) / 26);
}

// Secure reads take the same frames: the sample comes out byte for byte as
// a plain read gives it, with a read offset too.
TEST(SampleStart, SecureReadsGiveTheSameSample) {
    fake::ScriptedDrive drive(fake::ScriptedDrive::evenDisc(1, 40000));
    ScratchDir dir;
    std::vector<uint8_t> files[2];
    for (const bool secure : {false, true}) {
        RipParams p;
        p.basePath = dir.file(secure ? "secure" : "plain");
        p.useSample = 1;
        p.sampleSecs = 3;
        p.fadeSecs = 1;
        p.fadeInSecs = 1;
        p.sampleStartFrame = 4000;
        p.readOffset = -48;
        p.secureRead = secure;
        ASSERT_EQ(extractFrames(drive.api(), openHandle(drive), kTrackStart, 20000, p), 0);
        files[secure] = readFileBytes(p.basePath + ".wav");
    }
    EXPECT_EQ(files[0].size(), kWavHeaderSize + 3 * kBytesPerSecond);
    EXPECT_TRUE(files[0] == files[1]);
}

}  // namespace
