// Mp3Encoder with the real encoder library: decodable output with the chosen
// rates and a real tag, progress and cancel, and what stays on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "encode_test_support.h"
#include "mp3_encoder.h"
#include "wav_header.h"

namespace fs = std::filesystem;

namespace {

struct RateCase {
    const char* name;
    int32_t bitrate;
    int32_t variableRate;
    int32_t maxRate;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeRealLibrary : public ::testing::TestWithParam<RateCase> {};

TEST_P(EncodeRealLibrary, DecodesToTheInputSamplesWithTheChosenRates) {
    const RateCase& rc = GetParam();
    ScratchDir dir;
    const std::string base = dir.file("track01");
    const size_t frames = 3 * 44100;
    writeWav(base + ".wav", frames * 4);

    EncodeParams params;  // no progress callback: runs to the end
    params.basePath = base;
    params.bitrate = rc.bitrate;
    params.variableRate = rc.variableRate;
    params.maxRate = rc.maxRate;
    ASSERT_EQ(Mp3Encoder().encode(params), 0);
    EXPECT_FALSE(fs::exists(base + ".wav"));

    size_t trailing = 0;
    const auto mp3 = parseFrames(readFileBytes(base + ".mp3"), &trailing);
    ASSERT_GT(mp3.size(), 100u);
    EXPECT_EQ(trailing, 0u);
    EXPECT_EQ(mp3[0].tag, rc.variableRate ? "Xing" : "Info");
    for (size_t i = 0; i < mp3.size(); ++i) {
        const Mp3Frame& f = mp3[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(f.mpegVersion, 1);
        ASSERT_EQ(f.sampleRate, 44100);
        EXPECT_EQ(f.mode, 1);  // joint stereo
        EXPECT_TRUE(f.copyright);
        EXPECT_TRUE(f.original);
        EXPECT_FALSE(f.crc);
        if (i == 0) {
            continue;  // the tag frame
        }
        EXPECT_EQ(f.tag, "");
        if (rc.variableRate) {
            ASSERT_GE(f.bitrate, rc.bitrate);
            ASSERT_LE(f.bitrate, rc.maxRate);
        } else {
            ASSERT_EQ(f.bitrate, rc.bitrate);
        }
    }
    std::string message;
    EXPECT_EQ(decodeWithMpg123(base + ".mp3", &message), static_cast<long long>(frames)) << message;
}

INSTANTIATE_TEST_SUITE_P(Rates, EncodeRealLibrary,
                         ::testing::Values(RateCase{"Cbr96", 96, 0, 320},
                                           RateCase{"Cbr320", 320, 0, 320},
                                           RateCase{"Vbr96To320", 96, 1, 320},
                                           RateCase{"Vbr128To160", 128, 1, 160}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DiskCase {
    const char* name;
    long dataBytes;  // -1: no WAV file
    int32_t bitrate;
    int32_t variableRate;
    int32_t maxRate;
    int32_t keepWav;
    size_t cancelAt;
    int result;
    bool mp3Left;
    bool wavLeft;
};

void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeOutcome : public ::testing::TestWithParam<DiskCase> {};

TEST_P(EncodeOutcome, ResultAndFilesLeft) {
    const DiskCase& c = GetParam();
    ScratchDir dir;
    const std::string base = dir.file("track");
    if (c.dataBytes >= 0) {
        writeWav(base + ".wav", static_cast<size_t>(c.dataBytes));
    }
    ProgressRecorder progress;
    progress.cancelAt = c.cancelAt;
    EncodeParams params{ProgressRecorder::callback,
                        &progress,
                        base,
                        c.bitrate,
                        c.variableRate,
                        c.maxRate,
                        c.keepWav};
    EXPECT_EQ(Mp3Encoder().encode(params), c.result);
    EXPECT_EQ(fs::exists(base + ".mp3"), c.mp3Left);
    EXPECT_EQ(fs::exists(base + ".wav"), c.wavLeft);
    if (c.cancelAt > 0) {
        EXPECT_EQ(progress.calls.size(), c.cancelAt);
    }
    if (c.dataBytes == 0) {
        EXPECT_TRUE(progress.calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeOutcome,
    ::testing::Values(DiskCase{"HeaderOnly", 0, 128, 0, 320, 0, 0, 0, true, false},
                      DiskCase{"HeaderOnlyKept", 0, 128, 0, 320, 1, 0, 0, true, true},
                      DiskCase{"OddDataBytes", 10001, 128, 0, 320, 0, 0, 0, true, false},
                      DiskCase{"CancelAtFirstBlock", 100000, 128, 0, 320, 0, 1, 0, false, true},
                      DiskCase{"CancelLaterKept", 100000, 128, 1, 320, 1, 3, 0, false, true},
                      DiskCase{"MissingWav", -1, 128, 0, 320, 0, 0, -1, false, false},
                      DiskCase{"InvalidBitrate", 100000, 100, 0, 320, 0, 0, -1, false, true},
                      DiskCase{"VbrMinimumAboveMaximum", 100000, 160, 1, 96, 0, 0, -1, false,
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeProgress, CountsWavBytesIncludingTheHeader) {
    struct Case {
        size_t dataBytes;
        uint32_t lastDoneBelowTotal;
    };
    for (const Case c : {Case{100000, 0}, Case{10001, 1}}) {
        ScratchDir dir;
        const std::string base = dir.file("t");
        writeWav(base + ".wav", c.dataBytes);
        const int32_t total = static_cast<int32_t>(kWavHeaderSize + c.dataBytes);
        ProgressRecorder progress;
        EncodeParams params{ProgressRecorder::callback, &progress, base, 128, 0, 320, 1};
        ASSERT_EQ(Mp3Encoder().encode(params), 0);
        ASSERT_EQ(progress.calls.size(), (c.dataBytes / 2 + 2303) / 2304) << c.dataBytes;
        EXPECT_EQ(progress.calls.front().first, kWavHeaderSize + 2 * 2304);
        EXPECT_EQ(progress.calls.back().first, static_cast<uint32_t>(total) - c.lastDoneBelowTotal);
        for (const auto& [done, reportedTotal] : progress.calls) {
            EXPECT_EQ(reportedTotal, total);
        }
    }
}

// Paths are not limited in length.
TEST(EncodePaths, LongBasePathWorks) {
    ScratchDir dir;
    fs::path folder = dir.path();
    for (int i = 0; i < 4; ++i) {
        folder /= std::string(90, static_cast<char>('a' + i));
    }
    fs::create_directories(folder);
    const std::string base = (folder / std::string(60, 't')).string();
    ASSERT_GT(base.size(), 400u);
    writeWav(base + ".wav", 50000);
    EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0};
    EXPECT_EQ(Mp3Encoder().encode(params), 0);
    EXPECT_TRUE(fs::exists(base + ".mp3"));
    EXPECT_FALSE(fs::exists(base + ".wav"));
}

// A WAV without a usable size (a folder of that name, a file shorter than
// the header) is refused before an MP3 is created, and stays.
TEST(EncodePaths, UnusableWavIsRefusedBeforeAnyMp3) {
    ScratchDir dir;
    const std::string folder = dir.file("folder");
    fs::create_directory(folder + ".wav");
    const std::string shortFile = dir.file("short");
    { std::ofstream(shortFile + ".wav") << "RIFF...."; }
    for (const std::string& base : {folder, shortFile}) {
        EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0};
        EXPECT_EQ(Mp3Encoder().encode(params), -1) << base;
        EXPECT_FALSE(fs::exists(base + ".mp3")) << base;
        EXPECT_TRUE(fs::exists(base + ".wav")) << base;
    }
}

// MP3 data that never reaches the disk is a failure, not a finished file.
TEST(EncodePaths, LostMp3WritesAreAFailure) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    ScratchDir dir;
    const std::string base = dir.file("full");
    writeWav(base + ".wav", 20000);
    fs::create_symlink("/dev/full", base + ".mp3");
    EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0};
    EXPECT_EQ(Mp3Encoder().encode(params), -1);
    EXPECT_FALSE(fs::is_symlink(base + ".mp3"));
    EXPECT_TRUE(fs::exists(base + ".wav"));
}

}  // namespace
