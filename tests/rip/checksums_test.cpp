// Track checksums computed while streaming: CRC32 against values from
// Python's zlib, AccurateRip v1/v2 against a plain word-by-word reference at
// the edges of the skipped regions, and against whipper's
// accuraterip-checksum on tracks of a generated disc image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/audio_format.h"
#include "rip/checksums.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::rip;
using namespace tonvale::common;

// Lets gtest print a TrackPlace by name in parameterized test output; the names are picked by the
// enum's integer value, so their order must follow the order in which TrackPlace declares Middle,
// First, Last and Only.
void PrintTo(TrackPlace place, std::ostream* os) {
    const char* names[] = {"middle", "first", "last", "only"};
    *os << names[static_cast<int>(place)];
}

namespace {

// Chunk sizes that split samples and frames every which way.
const std::vector<size_t> kUnevenChunks = {1, 3, 4097, 2, 588 * 4 + 1, 7, 65536 + 3, 5, 2352};

// Announces audio.size()/4 four-byte words, then passes the bytes in chunk sizes taken from the
// list in turn, wrapping around, so a word or frame may straddle two add calls; the chunk list
// must not be empty.
TrackChecksums feed(const std::vector<uint8_t>& audio, TrackPlace place,
                    const std::vector<size_t>& chunks = kUnevenChunks) {
    TrackChecksums sums(audio.size() / 4, place);
    size_t at = 0;
    for (size_t i = 0; at < audio.size(); ++i) {
        // The last chunk is clipped to what is left, so the total added is exactly audio.size():
        // for 10 bytes and the default list the calls add 1, 3 and then min(4097, 6) = 6.
        const size_t n = std::min(chunks[i % chunks.size()], audio.size() - at);
        sums.add(audio.data() + at, n);
        at += n;
    }
    return sums;
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The cast keeps the low 8 bits, matching the Python "& 0xff"; for i = 3, (9 + 21) >> 3 =
        // 3.
        bytes[i] = static_cast<uint8_t>((i * i + 7 * i) >> 3);
    }
    return bytes;
}

struct CrcCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t crc;
};

void PrintTo(const CrcCase& c, std::ostream* os) {
    *os << c.name;
}

class TrackChecksumsCrc : public ::testing::TestWithParam<CrcCase> {};

// The expected values are Python's: zlib.crc32(b"123456789"), and
// zlib.crc32(bytes(((i*i+7*i)>>3)&0xff for i in range(n))) for the patterns.
TEST_P(TrackChecksumsCrc, MatchesZlibWhateverTheChunks) {
    const CrcCase& c = GetParam();
    EXPECT_EQ(feed(c.bytes, TrackPlace::Middle).crc32(), c.crc);
    // A single chunk one byte larger than the data sends everything in one add call, and the Only
    // place shows that the CRC ignores the skipped regions; for "empty" the loop adds nothing and
    // 0 is expected.
    EXPECT_EQ(feed(c.bytes, TrackPlace::Only, {c.bytes.size() + 1}).crc32(), c.crc);
}

INSTANTIATE_TEST_SUITE_P(Vectors, TrackChecksumsCrc,
                         ::testing::Values(CrcCase{"empty", {}, 0},
                                           CrcCase{"check string",
                                                   {'1', '2', '3', '4', '5', '6', '7', '8', '9'},
                                                   0xcbf43926},
                                           CrcCase{"three frames and a byte", pattern(2352 * 3 + 1),
                                                   0xf144b305},
                                           CrcCase{"one MiB", pattern(1 << 20), 0x57d3ac10}));

// The definition taken literally: every counted word's 64-bit product, its
// halves added one by one.
struct PlainSums {
    // Both sums wrap modulo 2^32, as the checksums do.
    uint32_t v1 = 0;
    uint32_t v2 = 0;
};

// Word m is 1-based: a first track skips words 1..2938, and a last track skips the final 2940
// words (m > total - 2940); for Only with 5880 words, just word 2940 counts.
PlainSums plainAccurateRip(const std::vector<uint8_t>& audio, TrackPlace place) {
    const uint64_t total = audio.size() / 4;
    const bool first = place == TrackPlace::First || place == TrackPlace::Only;
    const bool last = place == TrackPlace::Last || place == TrackPlace::Only;
    PlainSums sums;
    for (uint64_t m = 1; m <= total; ++m) {
        if ((first && m < 2940) || (last && m + 2940 > total)) {
            continue;
        }
        const uint8_t* b = &audio[(m - 1) * 4];
        // Widening b[3] before the shift keeps a top byte of 0xFF from overflowing a signed int;
        // the word is read little-endian.
        const uint32_t w = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
        const uint64_t p = uint64_t{w} * m;
        sums.v1 += static_cast<uint32_t>(p);
        // v1 takes only the product's low half, while v2 also adds its high half.
        sums.v2 += static_cast<uint32_t>(p) + static_cast<uint32_t>(p >> 32);
    }
    return sums;
}

// Words with large values, so that the products' high halves carry weight.
std::vector<uint8_t> loudAudio(size_t samples, uint32_t seed) {
    std::vector<uint8_t> bytes(samples * 4);
    uint32_t x = seed;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A linear congruential step whose top byte fills each byte, except bytes where i % 97 <
        // 8, which are forced to 0xFF so that large words keep appearing.
        x = x * 1664525u + 1013904223u;
        bytes[i] = (i % 97 < 8) ? 0xFF : static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

class TrackChecksumsEdges : public ::testing::TestWithParam<std::tuple<size_t, TrackPlace>> {};

TEST_P(TrackChecksumsEdges, AgreeWithTheDefinition) {
    const auto [samples, place] = GetParam();
    const std::vector<uint8_t> audio = loudAudio(samples, static_cast<uint32_t>(samples));
    const PlainSums expected = plainAccurateRip(audio, place);
    // The second chunking is one chunk four bytes longer than the data, which feed clips to a
    // single add of everything.
    for (const auto& chunks : {kUnevenChunks, std::vector<size_t>{audio.size() + 4}}) {
        const TrackChecksums sums = feed(audio, place, chunks);
        EXPECT_EQ(sums.accurateRipV1(), expected.v1);
        EXPECT_EQ(sums.accurateRipV2(), expected.v2);
        EXPECT_TRUE(sums.complete());
    }
}

INSTANTIATE_TEST_SUITE_P(AroundTheSkippedRegions, TrackChecksumsEdges,
                         ::testing::Combine(::testing::Values(0, 1, 2939, 2940, 2941, 5879, 5880,
                                                              5881, 588 * 40 + 3),
                                            ::testing::Values(TrackPlace::Middle, TrackPlace::First,
                                                              TrackPlace::Last, TrackPlace::Only)));

TEST(TrackChecksums, OneTrackDiscCountsOnlyWhatBothRulesLeave) {
    // 5880 samples: the first rule leaves 2940.., the last ..2940.
    std::vector<uint8_t> audio(5880 * 4, 0);
    // Sample numbers are 1-based, so sample 2940 starts at byte 2939 * 4.
    audio[2939 * 4] = 3;  // sample 2940 is 3
    audio[2938 * 4] = 1;  // left out by the first-track rule
    audio[2940 * 4] = 1;  // left out by the last-track rule
    const TrackChecksums sums = feed(audio, TrackPlace::Only);
    // Only word 2940 counts: 3 * 2940 = 8820, with a zero high half, so v2 equals v1.
    EXPECT_EQ(sums.accurateRipV1(), 3u * 2940);
    EXPECT_EQ(sums.accurateRipV2(), 3u * 2940);
}

TEST(TrackChecksums, CompleteOnlyAtTheAnnouncedLength) {
    const std::vector<uint8_t> audio = pattern(2352);
    // 588 words announce 2352 bytes.
    TrackChecksums sums(588, TrackPlace::Middle);
    sums.add(audio.data(), 2351);
    EXPECT_FALSE(sums.complete());
    sums.add(audio.data() + 2351, 1);
    EXPECT_TRUE(sums.complete());
    EXPECT_EQ(sums.bytesAdded(), 2352u);
    sums.add(audio.data(), 4);
    // complete() needs exactly the announced length: after 2356 bytes it is false again.
    EXPECT_FALSE(sums.complete());
}

// --- against whipper's accuraterip-checksum, on generated discs ----------

std::string runForLine(const std::string& command) {
    // The pclose deleter closes the pipe on every return; a command that cannot start or prints
    // nothing yields an empty string, and only the first line, up to 255 characters, is read.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return {};
    }
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return {};
    }
    std::string text(line);
    // Line endings are dropped so the text compares equal to the computed strings.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool haveCommand(const std::string& name) {
    // The shell's command -v exits with 0 only when the name is found; its output is discarded.
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string hexUpper(uint32_t value) {
    char text[9];
    // Eight uppercase hex digits with leading zeros, so 0x1a becomes "0000001A".
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

struct OracleCase {
    const char* name;
    std::vector<double> trackSeconds;
    // Zero-based here; the tool is given trackIndex + 1.
    int trackIndex;
    // Must match the track's position among the tracks: First for index 0, Last for the final one,
    // Only when there is one.
    TrackPlace place;
};

void PrintTo(const OracleCase& c, std::ostream* os) {
    *os << c.name;
}

class TrackChecksumsWhipper : public ::testing::TestWithParam<OracleCase> {
  protected:
    // Writes the disc image and the track's audio as a WAV file; returns the
    // audio.
    std::vector<uint8_t> trackAudio(const OracleCase& c, std::string* wavPath) {
        DiscImagePlan disc;
        disc.trackSeconds = c.trackSeconds;
        // The fixed seed makes every run build the same disc.
        disc.seed = 11;
        std::string error;
        const std::string cue = dir_.file("disc.cue");
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only return from void functions.
        EXPECT_TRUE(writeDiscImage(cue, disc, &error)) << error;
        const DiscLayout layout = discImageLayout(disc);
        const std::vector<uint8_t> bin = readFileBytes(dir_.file("disc.bin"));
        const size_t t = static_cast<size_t>(c.trackIndex);
        const size_t begin = size_t{layout.trackStarts[t]} * kBytesPerCdFrame;
        // The track runs from its start frame to the next track's start, or to the lead-out for
        // the last track; frames are turned into bytes in size_t.
        const size_t end =
            (t + 1 < layout.trackStarts.size() ? layout.trackStarts[t + 1] : layout.leadOut) *
            size_t{kBytesPerCdFrame};
        std::vector<uint8_t> audio(bin.begin() + begin, bin.begin() + end);

        *wavPath = dir_.file("track.wav");
        FILE* file = std::fopen(wavPath->c_str(), "wb");
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            // The header goes in front of the audio, and the Python CRC check skips the first 44
            // bytes of the file as the header.
            EXPECT_TRUE(writeWavHeader(file, static_cast<uint32_t>(audio.size())));
            EXPECT_EQ(std::fwrite(audio.data(), 1, audio.size(), file), audio.size());
            EXPECT_EQ(std::fclose(file), 0);
        }
        return audio;
    }

    // Holds disc.cue, disc.bin and track.wav for one test.
    ScratchDir dir_;
};

TEST_P(TrackChecksumsWhipper, SameAsAccurateRipChecksumTool) {
    if (!haveCommand("accuraterip-checksum")) {
        // A missing tool fails the test instead of skipping it.
        FAIL() << "accuraterip-checksum (Debian package whipper) is missing";
    }
    const OracleCase& c = GetParam();
    std::string wav;
    const std::vector<uint8_t> audio = trackAudio(c, &wav);
    const TrackChecksums sums = feed(audio, c.place);
    ASSERT_TRUE(sums.complete());

    // The WAV path in single quotes, the 1-based track number and the disc's track count.
    const std::string args = " '" + wav + "' " + std::to_string(c.trackIndex + 1) + " " +
                             std::to_string(c.trackSeconds.size());
    EXPECT_EQ(hexUpper(sums.accurateRipV1()),
              runForLine("accuraterip-checksum --accuraterip-v1" + args));
    EXPECT_EQ(hexUpper(sums.accurateRipV2()),
              runForLine("accuraterip-checksum --accuraterip-v2" + args));
    if (haveCommand("python3")) {
        // Python prints the CRC in decimal, hence to_string, and this check runs only when python3
        // exists.
        EXPECT_EQ(std::to_string(sums.crc32()),
                  runForLine("python3 -c 'import sys, zlib; "
                             "print(zlib.crc32(open(sys.argv[1], \"rb\").read()[44:]))' '" +
                             wav + "'"));
    }
}

// 0.04 s and 0.05 s are 3 and 4 frames: shorter than the 5 frames the
// first-track rule leaves out.
INSTANTIATE_TEST_SUITE_P(
    GeneratedDiscs, TrackChecksumsWhipper,
    ::testing::Values(OracleCase{"first", {3.0, 0.05, 2.0, 2.5}, 0, TrackPlace::First},
                      OracleCase{"short_middle", {3.0, 0.05, 2.0, 2.5}, 1, TrackPlace::Middle},
                      OracleCase{"middle", {3.0, 0.05, 2.0, 2.5}, 2, TrackPlace::Middle},
                      OracleCase{"last", {3.0, 0.05, 2.0, 2.5}, 3, TrackPlace::Last},
                      OracleCase{"short_first", {0.04, 1.0, 1.0}, 0, TrackPlace::First},
                      OracleCase{"last_of_six_frames", {1.0, 0.08}, 1, TrackPlace::Last},
                      OracleCase{"only", {1.5}, 0, TrackPlace::Only},
                      OracleCase{"short_only", {0.05}, 0, TrackPlace::Only}));

}  // namespace
