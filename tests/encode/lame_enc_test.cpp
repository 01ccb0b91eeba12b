// The encoder library's entry points, called directly the way a loader does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "encode_test_support.h"
#include "platform/dynlib/dynamic_library.h"
#include "platform/lame_enc/lame_enc.h"

namespace {

class LameEncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The path is built from the test program's own folder, so the library loaded is the one
        // beside the binary rather than any copy on the loader's search path.
        library_ = DynamicLibrary::load(testProgramDirectory() + "/liblame_enc.so");
        ASSERT_TRUE(library_.isLoaded());
        // Taking decltype of the header's declarations gives each pointer exactly the exported
        // prototype, so a signature change in the header changes these types with it.
        init = library_.function<decltype(&beInitStream)>("beInitStream");
        encode = library_.function<decltype(&beEncodeChunk)>("beEncodeChunk");
        deinit = library_.function<decltype(&beDeinitStream)>("beDeinitStream");
        close = library_.function<decltype(&beCloseStream)>("beCloseStream");
        version = library_.function<decltype(&beVersion)>("beVersion");
        writeVbr = library_.function<decltype(&beWriteVBRHeader)>("beWriteVBRHeader");
        writeInfo = library_.function<decltype(&beWriteInfoTag)>("beWriteInfoTag");
        // Every test body calls these pointers unchecked, which is only sound because SetUp stops
        // the test here when any lookup failed.
        ASSERT_TRUE(init && encode && deinit && close && version && writeVbr && writeInfo);
    }

    // Returns a constant-rate configuration that init accepts at 32000, 44100 and 48000 Hz, as the
    // tests show; every field not set here, such as bEnableVBR, dwReSampleRate, nQuality, bCRC and
    // bPrivate, stays zero.
    static BE_CONFIG cbrConfig(uint32_t rate, uint32_t kbps) {
        BE_CONFIG c;
        // Zeroing first means each refused case differs from this accepted baseline in exactly the
        // one field it changes.
        std::memset(&c, 0, sizeof(c));
        c.dwConfig = BE_CONFIG_LAME;
        c.dwStructVersion = BE_CONFIG_STRUCT_VERSION;
        c.dwStructSize = BE_CONFIG_SIZE;
        c.dwSampleRate = rate;
        // Mode 1 gives joint-stereo frames, which HeaderBitsFollowTheConfig reads back; the 320
        // maximum keeps the range valid when a case switches VBR on.
        c.nMode = 1;
        c.dwBitrate = kbps;
        c.dwMaxBitrate = 320;
        c.nPreset = 4;
        c.dwMpegVersion = 1;
        c.bCopyright = 1;
        c.bOriginal = 1;
        c.bWriteVBRHeader = 1;
        c.nVBRQuality = 5;
        c.bNoRes = 1;
        return c;
    }

    // Encodes `seconds` of music-like audio into `path` and writes the tag
    // with beWriteInfoTag after closing, as the encoder does; `tagResult`
    // receives that call's result.
    void encodeFile(BE_CONFIG config, double seconds, const std::string& path,
                    BE_ERR* tagResult = nullptr) {
        // init writes the block size in 16-bit samples (2304 in these tests) and the smallest
        // output buffer for one chunk; `out` is sized from it so encode always has the room init
        // asked for.
        uint32_t samples = 0, bufferSize = 0;
        HBE_STREAM stream = 0;
        ASSERT_EQ(init(&config, &samples, &bufferSize, &stream), BE_ERR_SUCCESSFUL);
        // The PCM is interleaved stereo at 44100 frames a second whatever the configured rate, so
        // 1.0 s gives 88200 samples: 38 full blocks of 2304 (87552) and a last block of 648.
        std::vector<int16_t> pcm = musicSamples(static_cast<size_t>(seconds * 44100) * 2);
        std::vector<uint8_t> out(bufferSize);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        // The last block may be shorter than `samples`; encode takes any count up to the block
        // size but refuses more, as BadHandlesAndOversizedBlocksAreErrors shows.
        for (size_t at = 0; at < pcm.size(); at += samples) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(samples, pcm.size() - at));
            uint32_t length = 0;
            ASSERT_EQ(encode(stream, n, &pcm[at], out.data(), &length), BE_ERR_SUCCESSFUL);
            std::fwrite(out.data(), 1, length, file);
        }
        uint32_t length = 0;
        // The flush hands back the encoder's remaining frames in the same buffer, and they must
        // reach the file before the stream is closed.
        ASSERT_EQ(deinit(stream, out.data(), &length), BE_ERR_SUCCESSFUL);
        std::fwrite(out.data(), 1, length, file);
        ASSERT_EQ(close(stream), BE_ERR_SUCCESSFUL);
        std::fclose(file);
        // The tag is written into the file on disk after fclose, so every frame is already there;
        // the closed handle still tells writeInfo which stream to use. A caller passing tagResult
        // takes over checking it, which the 32 kbit/s case needs because there the call fails.
        const BE_ERR result = writeInfo(stream, path.c_str());
        if (tagResult != nullptr) {
            *tagResult = result;
        } else {
            ASSERT_EQ(result, BE_ERR_SUCCESSFUL);
        }
    }

    // The library stays loaded as long as the fixture does, so the seven pointers below are valid
    // only during the current test.
    DynamicLibrary library_;
    decltype(&beInitStream) init = nullptr;
    decltype(&beEncodeChunk) encode = nullptr;
    decltype(&beDeinitStream) deinit = nullptr;
    decltype(&beCloseStream) close = nullptr;
    decltype(&beVersion) version = nullptr;
    decltype(&beWriteVBRHeader) writeVbr = nullptr;
    decltype(&beWriteInfoTag) writeInfo = nullptr;
};

// One refused change to the baseline configuration; `name` labels the failure because all cases
// run inside a single test.
struct RefusedConfig {
    const char* name;
    std::function<void(BE_CONFIG&)> change;
};

// Each case starts from the accepted 128 kbit/s baseline and changes one field; besides returning
// an error, init must leave the handle and block size at 0, so a refused caller holds nothing it
// could use or would have to close.
TEST_F(LameEncTest, InitRefusesWhatItCannotHonourAndHandsOutNothing) {
    const RefusedConfig cases[] = {
        {"wrong kind", [](BE_CONFIG& c) { c.dwConfig = 0; }},
        {"wrong struct version", [](BE_CONFIG& c) { c.dwStructVersion = 2; }},
        {"wrong struct size", [](BE_CONFIG& c) { c.dwStructSize = 330; }},
        {"sample rate 22050", [](BE_CONFIG& c) { c.dwSampleRate = 22050; }},
        {"resample to 32000", [](BE_CONFIG& c) { c.dwReSampleRate = 32000; }},
        {"bitrate 100", [](BE_CONFIG& c) { c.dwBitrate = 100; }},
        {"bitrate 0", [](BE_CONFIG& c) { c.dwBitrate = 0; }},
        {"bitrate 400", [](BE_CONFIG& c) { c.dwBitrate = 400; }},
        {"MPEG-2 only bitrate 144", [](BE_CONFIG& c) { c.dwBitrate = 144; }},
        {"vbr maximum 100",
         [](BE_CONFIG& c) {
             c.bEnableVBR = 1;
             c.dwMaxBitrate = 100;
         }},
        {"vbr minimum above maximum",
         [](BE_CONFIG& c) {
             c.bEnableVBR = 1;
             c.dwBitrate = 160;
             c.dwMaxBitrate = 96;
         }},
        {"vbr quality 10",
         [](BE_CONFIG& c) {
             c.bEnableVBR = 1;
             c.nVBRQuality = 10;
         }},
        {"MPEG-2", [](BE_CONFIG& c) { c.dwMpegVersion = 0; }},
        {"mono mode", [](BE_CONFIG& c) { c.nMode = 3; }},
        {"quality 10", [](BE_CONFIG& c) { c.nQuality = 10; }},
    };
    for (const RefusedConfig& rc : cases) {
        BE_CONFIG config = cbrConfig(44100, 128);
        rc.change(config);
        uint32_t samples = 0, bufferSize = 0;
        HBE_STREAM stream = 0;
        EXPECT_NE(init(&config, &samples, &bufferSize, &stream), BE_ERR_SUCCESSFUL) << rc.name;
        EXPECT_EQ(stream, 0u) << rc.name;
        EXPECT_EQ(samples, 0u) << rc.name;
    }
    uint32_t samples = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    // A null configuration pointer must also give an error.
    EXPECT_NE(init(nullptr, &samples, &bufferSize, &stream), BE_ERR_SUCCESSFUL);
}

// Three configurations open at once, one per accepted rate, all report a 2304-sample block and at
// least 7200 + 2304 / 2 * 5 / 4 = 7200 + 1440 = 8640 bytes of output buffer.
TEST_F(LameEncTest, AcceptedConfigReportsBlockAndBufferAndDistinctHandles) {
    BE_CONFIG cbr = cbrConfig(44100, 128);
    BE_CONFIG vbr = cbrConfig(48000, 96);
    vbr.bEnableVBR = 1;
    vbr.dwMaxBitrate = 96;  // minimum equal to maximum is allowed
    // In constant-rate mode the unused maximum is not checked.
    BE_CONFIG cbrOddMax = cbrConfig(32000, 320);
    cbrOddMax.dwMaxBitrate = 0;
    std::set<HBE_STREAM> handles;
    for (BE_CONFIG* config : {&cbr, &vbr, &cbrOddMax}) {
        uint32_t samples = 0, bufferSize = 0;
        HBE_STREAM stream = 0;
        ASSERT_EQ(init(config, &samples, &bufferSize, &stream), BE_ERR_SUCCESSFUL);
        EXPECT_EQ(samples, 2304u);
        EXPECT_GE(bufferSize, 7200u + 2304u / 2 * 5 / 4);
        EXPECT_NE(stream, 0u);
        handles.insert(stream);
    }
    // A set of three shows that no handle was handed out twice while the streams were open
    // together.
    EXPECT_EQ(handles.size(), 3u);
    // Closed without a flush: nothing of these streams stays behind.
    for (HBE_STREAM h : handles) {
        EXPECT_EQ(close(h), BE_ERR_SUCCESSFUL);
        // The second close reporting an invalid handle shows the first one released the stream.
        EXPECT_EQ(close(h), BE_ERR_INVALID_HANDLE);
        EXPECT_NE(writeInfo(h, "/nonexistent"), BE_ERR_SUCCESSFUL);
    }
}

TEST_F(LameEncTest, BadHandlesAndOversizedBlocksAreErrors) {
    std::vector<int16_t> pcm(4608);
    std::vector<uint8_t> out(16384);
    uint32_t length = 0;
    // No stream has been opened yet in this fixture, so none of these values can be a live handle,
    // and every entry point must refuse it.
    for (HBE_STREAM bad : {0u, 12345u, 0xFFFFFFFFu}) {
        EXPECT_EQ(encode(bad, 2304, pcm.data(), out.data(), &length), BE_ERR_INVALID_HANDLE);
        EXPECT_EQ(deinit(bad, out.data(), &length), BE_ERR_INVALID_HANDLE);
        EXPECT_EQ(close(bad), BE_ERR_INVALID_HANDLE);
        EXPECT_NE(writeInfo(bad, "/nonexistent"), BE_ERR_SUCCESSFUL);
    }
    BE_CONFIG config = cbrConfig(44100, 128);
    uint32_t samples = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    ASSERT_EQ(init(&config, &samples, &bufferSize, &stream), BE_ERR_SUCCESSFUL);
    // Two samples, one stereo frame, beyond the block size are refused, as is a null input buffer;
    // neither call may end the stream, since the flush after them must still succeed.
    EXPECT_NE(encode(stream, samples + 2, pcm.data(), out.data(), &length), BE_ERR_SUCCESSFUL);
    EXPECT_NE(encode(stream, samples, nullptr, out.data(), &length), BE_ERR_SUCCESSFUL);
    ASSERT_EQ(deinit(stream, out.data(), &length), BE_ERR_SUCCESSFUL);
    // After the flush the stream takes no more audio and no second flush.
    EXPECT_NE(encode(stream, samples, pcm.data(), out.data(), &length), BE_ERR_SUCCESSFUL);
    EXPECT_NE(deinit(stream, out.data(), &length), BE_ERR_SUCCESSFUL);
    // A refused second flush does not stop the stream from being closed normally.
    EXPECT_EQ(close(stream), BE_ERR_SUCCESSFUL);
    // The tag cannot go into a file that does not exist.
    EXPECT_NE(writeInfo(stream, "/nonexistent/dir/x.mp3"), BE_ERR_SUCCESSFUL);
}

TEST_F(LameEncTest, VersionNamesThisLibraryAndTheEncoder) {
    BE_VERSION v;
    // Filling with 0xAB first means a version string left unterminated would carry strlen past the
    // array and fail the bound check below.
    std::memset(&v, 0xAB, sizeof(v));
    version(&v);
    EXPECT_EQ(v.byMajorVersion, 3);  // libmp3lame 3.x
    EXPECT_NE(std::string(v.zEncoderVersion), "");
    EXPECT_LT(std::strlen(v.zEncoderVersion), sizeof(v.zEncoderVersion));
    // A null pointer must be accepted quietly; the test passes by not crashing.
    version(nullptr);  // no crash
}

// Low bitrates at every accepted rate stay MPEG-1 at the input rate.
TEST_F(LameEncTest, OutputStaysMpeg1AtTheInputRate) {
    ScratchDir dir;
    for (uint32_t rate : {32000u, 44100u, 48000u}) {
        for (uint32_t kbps : {32u, 96u}) {
            const std::string path = dir.file("rate" + std::to_string(rate) + ".mp3");
            // At 32 kbit/s a frame is too small for the tag; libmp3lame then
            // reserves no tag frame and there is no tag to write.
            BE_ERR tagResult = 0;
            encodeFile(cbrConfig(rate, kbps), 1.0, path, &tagResult);
            // The tag call must succeed for 96 kbit/s and fail for 32 kbit/s at every rate.
            EXPECT_EQ(tagResult == BE_ERR_SUCCESSFUL, kbps != 32) << rate << " " << kbps;
            size_t trailing = 0;
            const auto frames = parseFrames(readFileBytes(path), &trailing);
            // 44100 stereo frames at 1152 samples per MPEG-1 Layer III frame give about 38 frames,
            // well above 10; a trailing count of 0 means no unparsed bytes follow the last frame.
            ASSERT_GT(frames.size(), 10u) << rate << " " << kbps;
            EXPECT_EQ(trailing, 0u);
            // The loop includes frame 0, so the frame that holds the tag must carry the same
            // version, rate and bitrate as the audio.
            for (const Mp3Frame& f : frames) {
                ASSERT_EQ(f.mpegVersion, 1) << rate << " " << kbps;
                ASSERT_EQ(f.sampleRate, static_cast<int>(rate));
                ASSERT_EQ(f.bitrate, static_cast<int>(kbps));
            }
        }
    }
}

TEST_F(LameEncTest, HeaderBitsFollowTheConfig) {
    ScratchDir dir;
    BE_CONFIG plain = cbrConfig(44100, 128);
    BE_CONFIG marked = plain;
    plain.nMode = 0;
    plain.bCopyright = 0;
    plain.bOriginal = 0;
    marked.bCRC = 1;
    marked.bPrivate = 1;
    struct Expect {
        BE_CONFIG config;
        int mode;
        bool copyright, original, crc, privateBit;
    };
    for (const Expect& e : {Expect{plain, 0, false, false, false, false},
                            Expect{marked, 1, true, true, true, true}}) {
        // Both cases reuse one file name; fopen with "wb" in encodeFile truncates it, so the
        // second case never sees the first one's frames.
        const std::string path = dir.file("bits.mp3");
        encodeFile(e.config, 0.5, path);
        size_t trailing = 0;
        const auto frames = parseFrames(readFileBytes(path), &trailing);
        ASSERT_GT(frames.size(), 2u);
        // Starts at 1 because frame 0 is the frame beWriteInfoTag rewrites with the tag.
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].copyright, e.copyright);
            EXPECT_EQ(frames[i].original, e.original);
            EXPECT_EQ(frames[i].crc, e.crc);
            EXPECT_EQ(frames[i].privateBit, e.privateBit);
            EXPECT_EQ(frames[i].mode, e.mode);
        }
    }
}

// The stream is encoded, flushed and closed without any tag call; writeVbr then gets only a path
// and must take the stream from the most recent close.
TEST_F(LameEncTest, VbrHeaderWriterUsesTheLatestClosedStream) {
    ScratchDir dir;
    const std::string path = dir.file("vbr.mp3");
    BE_CONFIG config = cbrConfig(44100, 96);
    config.bEnableVBR = 1;
    config.dwMaxBitrate = 320;
    uint32_t samples = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    ASSERT_EQ(init(&config, &samples, &bufferSize, &stream), BE_ERR_SUCCESSFUL);
    // One block of audio is generated and encoded 40 times, 40 × 2304 samples in all.
    std::vector<int16_t> pcm = musicSamples(samples);
    std::vector<uint8_t> out(bufferSize);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    uint32_t length = 0;
    for (int block = 0; block < 40; ++block) {
        ASSERT_EQ(encode(stream, samples, pcm.data(), out.data(), &length), BE_ERR_SUCCESSFUL);
        std::fwrite(out.data(), 1, length, file);
    }
    ASSERT_EQ(deinit(stream, out.data(), &length), BE_ERR_SUCCESSFUL);
    std::fwrite(out.data(), 1, length, file);
    std::fclose(file);
    ASSERT_EQ(close(stream), BE_ERR_SUCCESSFUL);
    const std::vector<uint8_t> before = readFileBytes(path);
    // The size check and the byte comparison from frames[0].length onward together prove that only
    // the first frame was rewritten.
    ASSERT_EQ(writeVbr(path.c_str()), BE_ERR_SUCCESSFUL);
    const std::vector<uint8_t> after = readFileBytes(path);
    ASSERT_EQ(after.size(), before.size());  // written in place, nothing appended
    size_t trailing = 0;
    const auto frames = parseFrames(after, &trailing);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].tag, "Xing");
    EXPECT_TRUE(std::equal(after.begin() + frames[0].length, after.end(),
                           before.begin() + frames[0].length));
    // The tag was handed out once.
    EXPECT_NE(writeVbr(path.c_str()), BE_ERR_SUCCESSFUL);
}

// Each `nm -D --defined-only` line ends with the symbol's name after its last space, so that field
// is kept and the line ending stripped; any extra or missing export makes the set comparison fail.
TEST_F(LameEncTest, ExportsExactlyTheSevenEntryPoints) {
    const std::string command =
        "nm -D --defined-only '" + testProgramDirectory() + "/liblame_enc.so' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string s(line);
        // For a line with no space find_last_of gives npos, and npos + 1 wraps to 0, so the whole
        // line is taken as the name.
        const size_t space = s.find_last_of(' ');
        std::string name = s.substr(space + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
            name.pop_back();
        }
        names.insert(name);
    }
    // A nonzero status means nm failed or is not installed, in which case the name set above
    // cannot be trusted.
    ASSERT_EQ(pclose(pipe), 0) << "nm (binutils) is needed";
    const std::set<std::string> expected = {"beInitStream",  "beEncodeChunk", "beDeinitStream",
                                            "beCloseStream", "beVersion",     "beWriteVBRHeader",
                                            "beWriteInfoTag"};
    EXPECT_EQ(names, expected);
}

}  // namespace
