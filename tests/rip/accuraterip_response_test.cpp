// The AccurateRip response file: blocks read little-endian, tracks judged
// against the pressings of this disc, broken files refused with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rip/accuraterip_response.h"

using namespace tonvale::rip;

namespace {

// One block of a response file: the ids written into its header and one entry per track, whose
// count responseFile writes as the block's first byte.
struct Block {
    AccurateRipIds ids;
    std::vector<AccurateRipEntry> tracks;
};

// Appends the four bytes low first, so 0x04030201 goes out as 01 02 03 04.
void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Lays out each block as the parser must read it: a count byte, then id1, id2 and freedb as 32-bit
// little-endian words (13 bytes), then per track a confidence byte and the two 32-bit sums (9
// bytes). Blocks follow one another with nothing between them.
std::vector<uint8_t> responseFile(const std::vector<Block>& blocks) {
    std::vector<uint8_t> out;
    for (const Block& block : blocks) {
        out.push_back(static_cast<uint8_t>(block.tracks.size()));
        putLe32(out, block.ids.id1);
        putLe32(out, block.ids.id2);
        putLe32(out, block.ids.freedb);
        for (const AccurateRipEntry& entry : block.tracks) {
            out.push_back(entry.confidence);
            putLe32(out, entry.checksum);
            putLe32(out, entry.frame450Checksum);
        }
    }
    return out;
}

// kOtherDisc differs from kDisc only in id1, by one, so any block carrying it must be set aside
// when kDisc is judged.
const AccurateRipIds kDisc{3, 0x0004a2b1, 0x001c43f0, 0x1d07e203};
const AccurateRipIds kOtherDisc{3, 0x0004a2b2, 0x001c43f0, 0x1d07e203};

// The sums of the three ripped tracks.
const std::vector<RippedTrackSums> kSums = {
    {0x11111111, 0x1111aaaa}, {0x22222222, 0x2222bbbb}, {0x33333333, 0x3333cccc}};

// The first entry goes to disk as 01 02 03 04 / 05 06 07 08, so reading back 0x04030201 and
// 0x08070605 shows the byte order. The second block's 255, 0xffffffff and 0x80000000 check that
// the full byte and the top bit come through.
TEST(AccurateRipResponse, ReadsEveryBlockLittleEndian) {
    const std::vector<uint8_t> file =
        responseFile({{kDisc, {{7, 0x04030201, 0x08070605}, {0, 0, 0}, {200, 0xa1b2c3d4, 1}}},
                      {kOtherDisc, {{1, 2, 3}, {4, 5, 6}, {255, 0xffffffff, 0x80000000}}}});
    std::vector<AccurateRipPressing> pressings;
    std::string error;
    ASSERT_TRUE(parseAccurateRipResponse(file.data(), file.size(), &pressings, &error)) << error;
    // One pressing per block, in file order, whatever ids the block carries.
    ASSERT_EQ(pressings.size(), 2u);
    EXPECT_EQ(pressings[0].ids, kDisc);
    EXPECT_EQ(pressings[1].ids, kOtherDisc);
    ASSERT_EQ(pressings[0].tracks.size(), 3u);
    EXPECT_EQ(pressings[0].tracks[0].confidence, 7);
    EXPECT_EQ(pressings[0].tracks[0].checksum, 0x04030201u);
    EXPECT_EQ(pressings[0].tracks[0].frame450Checksum, 0x08070605u);
    EXPECT_EQ(pressings[0].tracks[2].confidence, 200);
    EXPECT_EQ(pressings[0].tracks[2].checksum, 0xa1b2c3d4u);
    EXPECT_EQ(pressings[1].tracks[2].confidence, 255);
    EXPECT_EQ(pressings[1].tracks[2].checksum, 0xffffffffu);
    EXPECT_EQ(pressings[1].tracks[2].frame450Checksum, 0x80000000u);
}

// The blocks become one response file. verdicts holds one expected describe() text per entry of
// kSums.
struct VerifyCase {
    const char* name;
    std::vector<Block> blocks;
    std::vector<std::string> verdicts;  // per track, as described to the user
};

// Lets gtest name a failing parameter by its case name instead of dumping its bytes.
void PrintTo(const VerifyCase& c, std::ostream* os) {
    *os << c.name;
}

class AccurateRipVerify : public ::testing::TestWithParam<VerifyCase> {};

// Every case is judged against kDisc and the three sums of kSums, so the verdict count must be
// three whatever the file holds.
TEST_P(AccurateRipVerify, JudgesEachTrack) {
    const VerifyCase& c = GetParam();
    const std::vector<uint8_t> file = responseFile(c.blocks);
    std::vector<AccurateRipPressing> pressings;
    std::string error;
    ASSERT_TRUE(parseAccurateRipResponse(file.data(), file.size(), &pressings, &error)) << error;
    const std::vector<TrackVerdict> verdicts = verifyAccurateRip(pressings, kDisc, kSums);
    ASSERT_EQ(verdicts.size(), c.verdicts.size());
    for (size_t i = 0; i < verdicts.size(); ++i) {
        // The "track" tag counts from 1 to match how tracks are shown to the user.
        EXPECT_EQ(verdicts[i].describe(), c.verdicts[i]) << "track " << i + 1;
    }
}

const char* const kNotIn = "not in database";

// First case: track 1 equals the first sum of kSums[0], track 2 the second sum of kSums[1], and
// 0x33333334 matches neither. Second case: an entry of confidence 0 counts as no data, even when
// its checksum (0x11111111) would match. Fourth case: a pressing with no data for a track leaves
// the verdict to the others, so tracks 2 and 3 take the other pressing's mismatch. Fifth case: one
// block differs in id1, the other only in freedb (…e204 against …e203), and either difference is
// enough to set a block aside.
INSTANTIATE_TEST_SUITE_P(
    Files, AccurateRipVerify,
    ::testing::Values(
        VerifyCase{
            "v1_match_v2_match_mismatch",
            {{kDisc, {{5, 0x11111111, 0}, {9, 0x2222bbbb, 0}, {3, 0x33333334, 0}}}},
            {"accurately ripped (confidence 5)", "accurately ripped (confidence 9)", "mismatch"}},
        VerifyCase{"no_data_for_a_track",
                   {{kDisc, {{0, 0x11111111, 0}, {2, 0x2222bbbb, 0}, {0, 0, 0}}}},
                   {kNotIn, "accurately ripped (confidence 2)", kNotIn}},
        // The highest confidence among the pressings that match, not the
        // highest in the file.
        VerifyCase{"pressings_with_different_confidences",
                   {{kDisc, {{3, 0x11111111, 0}, {40, 0x2222bbbc, 0}, {0, 0, 0}}},
                    {kDisc, {{12, 0x1111aaaa, 0}, {7, 0x22222222, 0}, {1, 0x3333cccc, 0}}},
                    {kDisc, {{50, 0x12345678, 0}, {2, 0x2222bbbb, 0}, {0, 0, 0}}}},
                   {"accurately ripped (confidence 12)", "accurately ripped (confidence 7)",
                    "accurately ripped (confidence 1)"}},
        VerifyCase{"mismatch_in_one_pressing_match_in_another",
                   {{kDisc, {{30, 0x01010101, 0}, {30, 0x02020202, 0}, {30, 0x03030303, 0}}},
                    {kDisc, {{2, 0x11111111, 0}, {0, 0, 0}, {0, 0, 0}}}},
                   {"accurately ripped (confidence 2)", "mismatch", "mismatch"}},
        VerifyCase{"ids_of_another_disc",
                   {{kOtherDisc, {{5, 0x11111111, 0}, {5, 0x22222222, 0}, {5, 0x33333333, 0}}},
                    {AccurateRipIds{3, kDisc.id1, kDisc.id2, 0x1d07e204},
                     {{5, 0x11111111, 0}, {5, 0x22222222, 0}, {5, 0x33333333, 0}}}},
                   {kNotIn, kNotIn, kNotIn}},
        // Same ids, but a block of two tracks is no pressing of a
        // three-track disc.
        VerifyCase{"track_count_of_another_disc",
                   {{kDisc, {{5, 0x11111111, 0}, {5, 0x22222222, 0}}}},
                   {kNotIn, kNotIn, kNotIn}}));

// Track 1 matched through the first of its two sums (0x11111111), and track 2 through the second
// (0x2222bbbb). The parse is called without the error argument here.
TEST(AccurateRipVerify, TellsWhichVersionMatched) {
    const std::vector<uint8_t> file =
        responseFile({{kDisc, {{5, 0x11111111, 0}, {5, 0x2222bbbb, 0}, {0, 0, 0}}}});
    std::vector<AccurateRipPressing> pressings;
    ASSERT_TRUE(parseAccurateRipResponse(file.data(), file.size(), &pressings));
    const std::vector<TrackVerdict> verdicts = verifyAccurateRip(pressings, kDisc, kSums);
    EXPECT_FALSE(verdicts[0].matchedV2);
    EXPECT_TRUE(verdicts[1].matchedV2);
}

// Takes the characters as bytes, without a terminating NUL.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// 80 bytes, with blocks at offsets 0 and 40. Byte 40 is the second block's count byte.
std::vector<uint8_t> validFile() {
    return responseFile({{kDisc, {{5, 1, 2}, {5, 3, 4}, {5, 5, 6}}},
                         {kDisc, {{1, 7, 8}, {1, 9, 10}, {1, 11, 12}}}});
}

// Growing the vector pads with zeros. Cutting validFile() to 85 therefore leaves a 5-byte,
// all-zero third "block" at byte 80.
std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// Overwrites one byte in place. `at` must be inside bytes. Offsets 0 and 40 are the two count
// bytes of validFile().
std::vector<uint8_t> withBlockByte(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// reason only has to appear somewhere in the error text, so one case can check a prefix of a
// longer message.
struct RefusalCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;  // part of the message
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class AccurateRipRefusal : public ::testing::TestWithParam<RefusalCase> {};

// pressings starts with one element. Its being empty afterwards shows that a refused file clears
// the output rather than leaving earlier contents.
TEST_P(AccurateRipRefusal, SaysWhy) {
    const RefusalCase& c = GetParam();
    std::vector<AccurateRipPressing> pressings = {AccurateRipPressing{}};
    std::string error;
    EXPECT_FALSE(parseAccurateRipResponse(c.bytes.data(), c.bytes.size(), &pressings, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(pressings.empty());
}

// validFile(): two blocks of 13 + 3 × 9 = 40 bytes.
INSTANTIATE_TEST_SUITE_P(
    BrokenFiles, AccurateRipRefusal,
    ::testing::Values(
        RefusalCase{"empty", {}, "is empty"},
        RefusalCase{"inside_the_first_header", cut(validFile(), 9),
                    "truncated: the block at byte 0 has 9 of the 13 bytes of its header"},
        RefusalCase{"inside_the_second_block", cut(validFile(), 79),
                    "truncated: the block at byte 40 has 39 of its 40 bytes (3 tracks)"},
        RefusalCase{"trailing_bytes", cut(validFile(), 85),
                    "truncated: the block at byte 80 has 5 of the 13"},
        RefusalCase{"text_page", bytesOf("<html><head><title>404 Not Found</title>"),
                    "not an AccurateRip response: it reads as text (\"<html><head>"},
        RefusalCase{"no_tracks", withBlockByte(validFile(), 40, 0),
                    "the block at byte 40 claims 0 tracks"},
        RefusalCase{"too_many_tracks", withBlockByte(validFile(), 0, 140),
                    "the block at byte 0 claims 140 tracks"},
        // Garbage whose first byte passes for a track count: id1 then holds
        // a number no disc can give.
        RefusalCase{"binary_garbage",
                    {0x03, 0x9c, 0xf1, 0x27, 0xe8, 0x55, 0x01, 0xbe, 0x77, 0x10, 0xd3, 0x4a, 0x00,
                     0x8f, 0x21},
                    "gives the disc id e827f19c, larger than any disc's"}));

}  // namespace
