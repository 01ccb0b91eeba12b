// Mp3Encoder against small fake encoder libraries: which library is used, the
// calls it gets and in what order, and what a broken library leaves behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encode/mp3_encoder.h"
#include "encode_test_support.h"

using namespace tonvale::encode;

namespace fs = std::filesystem;

namespace {

// Points the fakes' call journal at a file for the length of a test.
class FakeLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        journal_ = dir_.file("calls.txt");
        setenv("TONVALE_FAKE_ENC_LOG", journal_.c_str(), 1);
    }
    void TearDown() override { unsetenv("TONVALE_FAKE_ENC_LOG"); }

    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(journal_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    ScratchDir dir_;
    std::string journal_;
};

TEST_F(FakeLibraryTest, CallsComeInOrderWithTheFixedConfig) {
    const std::string base = dir_.file("track");
    writeWav(base + ".wav", 5000);  // 2500 values: blocks of 1024, 1024, 452
    ProgressRecorder progress;
    EncodeParams params{ProgressRecorder::callback, &progress, base, 128, 0, 320, 0};
    ASSERT_EQ(Mp3Encoder("libfake_enc_twin.so").encode(params), 0);

    const std::string mp3 = base + ".mp3";
    const std::vector<std::string> expected = {
        "beVersion",
        // The copy beside the executable wins over the one on the search path.
        "beInitStream beside config=256 version=1 size=331 rate=44100 resample=0 mode=1 "
        "bitrate=128 max=320 preset=4 mpeg=1 crc=0 copyright=1 original=1 vbrheader=1 vbr=0 "
        "vbrq=5 nores=1 quality=0 out=0,0,0",
        "beEncodeChunk 7 1024",
        "beEncodeChunk 7 1024",
        "beEncodeChunk 7 452",
        "beDeinitStream 7",
        "beCloseStream 7",
    };
    std::vector<std::string> lines = calls();
    ASSERT_EQ(lines.size(), expected.size() + 1);
    // Written after the file was closed, all 3 blocks and the flush in it, and
    // before the file took its final name.
    const std::string tagCall = lines.back();
    lines.pop_back();
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(tagCall.rfind("beWriteInfoTag 7 " + mp3 + ".", 0), 0u) << tagCall;
    EXPECT_TRUE(tagCall.ends_with(".part " + std::to_string(3 * 8 + 3))) << tagCall;
    EXPECT_TRUE(fs::exists(mp3));
    const std::vector<std::pair<uint32_t, int32_t>> expectedProgress = {
        {44 + 2048, 5044}, {44 + 4096, 5044}, {5044, 5044}};
    EXPECT_EQ(progress.calls, expectedProgress);
    EXPECT_FALSE(fs::exists(base + ".wav"));
}

TEST_F(FakeLibraryTest, VariableRateSettingsReachTheLibrary) {
    const std::string base = dir_.file("track");
    writeWav(base + ".wav", 100);
    EncodeParams params{nullptr, nullptr, base, 96, 1, 256, 1};
    ASSERT_EQ(Mp3Encoder("libfake_enc_twin.so").encode(params), 0);
    const auto lines = calls();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" bitrate=96 max=256 "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" vbr=1 vbrq=5 "), std::string::npos) << lines[1];
}

struct LibraryCase {
    const char* name;
    const char* library;
    int result;
    bool mp3Left;
    bool wavLeft;
    const char* lastCall;  // prefix of the journal's last line; "" for no calls
};

void PrintTo(const LibraryCase& c, std::ostream* os) {
    *os << c.name;
}

class FakeLibraryOutcome : public FakeLibraryTest,
                           public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(FakeLibraryOutcome, ResultFilesAndLastCall) {
    const LibraryCase& c = GetParam();
    const std::string base = dir_.file("track");
    writeWav(base + ".wav", 5000);
    EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0};
    EXPECT_EQ(Mp3Encoder(c.library).encode(params), c.result);
    EXPECT_EQ(fs::exists(base + ".mp3"), c.mp3Left);
    EXPECT_EQ(fs::exists(base + ".wav"), c.wavLeft);
    if (c.wavLeft) {
        EXPECT_EQ(fs::file_size(base + ".wav"), 5044u);  // untouched
    }
    const auto lines = calls();
    std::string lastCall = std::string(c.lastCall);
    // The tag goes into the MP3 under its temporary name.
    if (lastCall.find("MP3") != std::string::npos) {
        lastCall.replace(lastCall.find("MP3"), 3, base + ".mp3.");
    }
    if (lastCall.empty()) {
        EXPECT_TRUE(lines.empty());
    } else {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(lastCall, 0), 0u) << lines.back();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, FakeLibraryOutcome,
    ::testing::Values(
        // Refused before either file is opened.
        LibraryCase{"WithoutVersion", "libfake_enc_no_version.so", -1, false, true, ""},
        LibraryCase{"NotFound", "libno_such_encoder.so", -1, false, true, ""},
        // The older tag writer gets the MP3 path.
        LibraryCase{"WithoutInfoTag", "libfake_enc_no_info_tag.so", 0, true, false,
                    "beWriteVBRHeader MP3"},
        // A failed block closes the stream and leaves no MP3; the WAV stays.
        LibraryCase{"ChunkFails", "libfake_enc_chunk_fails.so", -1, false, true, "beCloseStream 7"},
        // Found only through the default library search.
        LibraryCase{"SearchPathOnly", "libfake_enc_search_only.so", 0, true, false,
                    "beWriteInfoTag 7 MP3"},
        LibraryCase{"Slow", "libfake_enc_slow.so", 0, true, false, "beWriteInfoTag 7 MP3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeLibraryTest, SearchPathOnlyLibraryIsTheOneUsed) {
    const std::string base = dir_.file("track");
    writeWav(base + ".wav", 100);
    EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0};
    ASSERT_EQ(Mp3Encoder("libfake_enc_search_only.so").encode(params), 0);
    const auto lines = calls();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("beInitStream search-only ", 0), 0u) << lines[1];
}

// A library without beWriteInfoTag tags "the most recently closed stream":
// encodes through it on several threads go one at a time, each stream's
// calls from set-up to tag together.
TEST_F(FakeLibraryTest, EncodesThroughALibraryWithoutTheInfoTagWriterDoNotOverlap) {
    constexpr int kThreads = 3;
    constexpr int kTracks = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Mp3Encoder encoder("libfake_enc_no_info_tag.so");
            for (int i = 0; i < kTracks; ++i) {
                std::string name = "t";
                name += std::to_string(t) + "-" + std::to_string(i);
                const std::string base = dir_.file(name);
                writeWav(base + ".wav", 60000);  // about 30 blocks
                EncodeParams params{nullptr, nullptr, base, 128, 0, 320, 0};
                EXPECT_EQ(encoder.encode(params), 0);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int streams = 0;
    bool open = false;
    for (const std::string& line : calls()) {
        if (line.starts_with("beInitStream")) {
            EXPECT_FALSE(open) << "a stream set up while another was not yet tagged";
            open = true;
            ++streams;
        } else if (line.starts_with("beWriteVBRHeader")) {
            EXPECT_TRUE(open) << line;
            open = false;
        }
    }
    EXPECT_EQ(streams, kThreads * kTracks);
}

}  // namespace
