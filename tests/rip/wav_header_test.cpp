/*
 * Checks the 44-byte WAV header that makeWavHeader builds for a data size and that writeWavHeader
 * puts at the start of an open file. One test compares the header's fields with fixed bytes across
 * sizes. Another writes a header, appends audio and rewrites the header in place, then checks both
 * parts. A last test checks that a null file is refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "rip/wav_header.h"

using namespace tonvale::rip;

namespace {

// Reads four header bytes at position at as a little-endian number. The top byte is widened to
// uint32_t before the shift by 24, so a byte of 0x80 or more cannot shift into the sign bit of
// int.
uint32_t le32(const WavHeader& h, size_t at) {
    return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t{h[at + 3]} << 24;
}

TEST(WavHeader, FixedFieldsAroundTheDeclaredSize) {
    // The 32 bytes between the RIFF size field and the data size field, which must be the same
    // whatever size is declared.
    const std::vector<uint8_t> fixedPart = {
        'W',  'A',  'V', 'E', 'f',  'm',  't', ' ', 16, 0, 0,  0, 1,   0,   2,   0,
        0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,   0,   4,  0, 16, 0, 'd', 'a', 't', 'a'};
    // 0xFFFFFFDB is the largest size whose RIFF field still fits in 32 bits: 0xFFFFFFDB + 36 =
    // 0xFFFFFFFF.
    for (uint32_t size : {0u, 5292000u, 35280000u, 0xFFFFFFDBu}) {
        SCOPED_TRACE(size);
        const WavHeader h = makeWavHeader(size);
        EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "RIFF");
        EXPECT_EQ(le32(h, 4), size + 36);
        EXPECT_EQ(std::vector<uint8_t>(h.begin() + 8, h.begin() + 40), fixedPart);
        EXPECT_EQ(le32(h, 40), size);
    }
}

TEST(WavHeader, RewriteGoesToOffsetZeroAndLeavesTheAudio) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(writeWavHeader(file, 0));
    // The position right after the header is where the audio must start.
    EXPECT_EQ(std::ftell(file), 44);
    const char audio[] = "audio";
    std::fwrite(audio, 1, 5, file);
    // The rewrite must overwrite offset 0 and leave the position at 44 again, not at 49 after the
    // five audio bytes.
    ASSERT_TRUE(writeWavHeader(file, 5));
    EXPECT_EQ(std::ftell(file), 44);

    std::vector<uint8_t> bytes(64);
    std::rewind(file);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    // 44 header bytes plus 5 audio bytes; a header appended rather than rewritten would give more.
    ASSERT_EQ(bytes.size(), 49u);
    const WavHeader expected = makeWavHeader(5);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
    EXPECT_EQ(std::string(bytes.begin() + 44, bytes.end()), "audio");
}

TEST(WavHeader, NoFileIsNoWrite) {
    EXPECT_FALSE(writeWavHeader(nullptr, 10));
}

}  // namespace
