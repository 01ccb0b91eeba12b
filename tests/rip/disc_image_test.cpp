/*
 * Checks the disc-image generator used by the rip tests. writeDiscImage turns a DiscImagePlan into
 * a cue sheet and a raw .bin beside it, and these tests read both back byte for byte. The seed
 * decides the audio. The plan's track lengths, first track number, pregap and data-track flag
 * decide the layout. An invalid plan or target must fail with an error message and leave the
 * folder empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "common/audio_format.h"
#include "tests/fakes/scratch_dir.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::common;

namespace {

// Builds a plan from track lengths in seconds and a seed (1 unless given), leaving every other
// plan field at its default.
DiscImagePlan disc(std::vector<double> seconds, uint32_t seed = 1) {
    DiscImagePlan s;
    s.trackSeconds = std::move(seconds);
    s.seed = seed;
    return s;
}

// Reads the little-endian signed 16-bit value number valueIndex, so values 2k and 2k+1 are the two
// channels of one stereo sample. The high byte is shifted after promotion to int, and the cast
// restores the sign.
int16_t sampleAt(const std::vector<uint8_t>& bin, size_t valueIndex) {
    return static_cast<int16_t>(bin[2 * valueIndex] | bin[2 * valueIndex + 1] << 8);
}

// Root mean square of count consecutive values starting at first; count must be nonzero and first
// + count must stay inside the image.
double rms(const std::vector<uint8_t>& bin, size_t first, size_t count) {
    double sum = 0;
    for (size_t i = first; i < first + count; ++i) {
        sum += double(sampleAt(bin, i)) * sampleAt(bin, i);
    }
    return std::sqrt(sum / count);
}

TEST(DiscImage, SameSeedSameBytesOtherSeedOtherMusic) {
    ScratchDir dir;
    ASSERT_TRUE(writeDiscImage(dir.file("a.cue"), disc({3.0, 2.0}, 7)));
    ASSERT_TRUE(writeDiscImage(dir.file("b.cue"), disc({3.0, 2.0}, 7)));
    ASSERT_TRUE(writeDiscImage(dir.file("c.cue"), disc({3.0, 2.0}, 8)));
    const std::vector<uint8_t> a = readFileBytes(dir.file("a.bin"));
    // 3 s plus 2 s is 5 s of audio at 75 CD frames per second, so 375 frames with no gap between
    // the tracks.
    EXPECT_EQ(a.size(), 375 * kBytesPerCdFrame);
    EXPECT_EQ(a, readFileBytes(dir.file("b.bin")));
    EXPECT_NE(a, readFileBytes(dir.file("c.bin")));
}

// Music-like: audible throughout, loudness that changes, and no stretch
// that repeats the one before it.
TEST(DiscImage, AudioIsAudibleVaryingAndNotPeriodic) {
    ScratchDir dir;
    ASSERT_TRUE(writeDiscImage(dir.file("m.cue"), disc({20.0})));
    const std::vector<uint8_t> bin = readFileBytes(dir.file("m.bin"));
    // At 44100 stereo samples per second the image holds 88200 values per second, so 44100 values
    // are half a second and a 20 s track gives 40 windows.
    const size_t valuesPerHalfSecond = 44100;
    double quietest = 1e9, loudest = 0;
    for (size_t w = 0; w + valuesPerHalfSecond <= bin.size() / 2; w += valuesPerHalfSecond) {
        const double level = rms(bin, w, valuesPerHalfSecond);
        quietest = std::min(quietest, level);
        loudest = std::max(loudest, level);
    }
    // Every half second must be audible, no window may come near full scale, and the loudest
    // window must be at least half again as loud as the quietest.
    EXPECT_GT(quietest, 300.0);
    EXPECT_LT(loudest, 20000.0);
    EXPECT_GT(loudest, 1.5 * quietest);
    // Lags are in values: 200 is 100 samples, 882 is 441 samples (10 ms) and 88200 is one second.
    // For each lag the first second is compared with the stretch that far later, and fewer than 2
    // percent (1764 of 88200) may match.
    for (size_t lag : {2 * 100, 2 * 441, 2 * 44100}) {
        size_t equal = 0;
        for (size_t i = 0; i < 2 * 44100; ++i) {
            equal += sampleAt(bin, i) == sampleAt(bin, i + lag);
        }
        EXPECT_LT(equal, 2 * 44100 / 50) << "lag " << lag;
    }
}

TEST(DiscImage, CueDescribesTheLayout) {
    ScratchDir dir;
    DiscImagePlan s = disc({1.0, 2.0, 1.0});
    s.firstTrackNumber = 3;
    s.pregapSeconds = 2.0;
    s.dataTrackLast = true;
    // Track lengths 1, 2 and 1 s become tracks 3, 4 and 5. The 2 s pregap goes before each track
    // after the first, and the last track becomes the data track.
    ASSERT_TRUE(writeDiscImage(dir.file("d.cue"), s));
    const std::vector<uint8_t> cue = readFileBytes(dir.file("d.cue"));
    // Times are mm:ss:ff from the start of the bin. Track 4's gap starts at 1 s and its audio at 3
    // s; track 5's gap starts at 3 + 2 = 5 s and its data at 7 s.
    EXPECT_EQ(std::string(cue.begin(), cue.end()),
              "FILE \"d.bin\" BINARY\n"
              "  TRACK 03 AUDIO\n"
              "    INDEX 01 00:00:00\n"
              "  TRACK 04 AUDIO\n"
              "    INDEX 00 00:01:00\n"
              "    INDEX 01 00:03:00\n"
              "  TRACK 05 MODE1/2352\n"
              "    INDEX 00 00:05:00\n"
              "    INDEX 01 00:07:00\n");
    const std::vector<uint8_t> bin = readFileBytes(dir.file("d.bin"));
    // 1 + 2 + 2 + 1 + 2 s is 8 s, which is 600 frames at 75 per second.
    ASSERT_EQ(bin.size(), 600 * kBytesPerCdFrame);
    // The gap before track 4 is silence; the data track starts with a sync.
    EXPECT_TRUE(std::all_of(bin.begin() + 75 * kBytesPerCdFrame,
                            bin.begin() + 225 * kBytesPerCdFrame,
                            [](uint8_t b) { return b == 0; }));
    // The 12-byte sync that opens a raw 2352-byte data sector. Frame 525 is 7 s, where track 5's
    // INDEX 01 points.
    const std::vector<uint8_t> sync{0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_TRUE(std::equal(sync.begin(), sync.end(), bin.begin() + 525 * kBytesPerCdFrame));
}

TEST(DiscImage, InvalidPlansWriteNothing) {
    ScratchDir dir;
    DiscImagePlan badFirst = disc({1.0, 1.0});
    badFirst.firstTrackNumber = 99;
    DiscImagePlan badGap = disc({1.0});
    badGap.pregapSeconds = -1;
    // Each plan or name here must be rejected: no tracks, a zero or NaN length, 100 tracks,
    // numbering that would pass 99, a negative gap, 6001 s in all, a cue name without the .cue
    // extension, and a folder that does not exist.
    const std::vector<std::pair<std::string, DiscImagePlan>> cases{
        {"x.cue", disc({})},
        {"x.cue", disc({0.0})},
        {"x.cue", disc({NAN})},
        {"x.cue", disc(std::vector<double>(100, 1.0))},
        {"x.cue", badFirst},
        {"x.cue", badGap},
        {"x.cue", disc({3000, 3001})},
        {"x.img", disc({1.0})},
        {"no-such-folder/x.cue", disc({1.0})}};
    for (const auto& [name, s] : cases) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_FALSE(writeDiscImage(dir.file(name), s, &error));
        EXPECT_FALSE(error.empty());
    }
    // No case may leave a cue, a bin or a partial file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
