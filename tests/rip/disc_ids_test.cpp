// Disc IDs from tables of contents: a published enhanced CD, its audio
// session alone, and a mixed-mode disc; the table read from a disc image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rip/cd_drive.h"
#include "rip/disc_ids.h"
#include "tests/fakes/scratch_dir.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::rip;

namespace {

const std::vector<uint32_t> kEnhancedAudioLbas = {150,    12767,  40487,  63225,  93410,
                                                  118115, 151865, 184340, 215260, 247455};

DiscToc tocOf(const std::vector<uint32_t>& lbas, uint32_t leadOut, size_t leadingData = 0,
              size_t trailingData = 0) {
    DiscToc toc;
    for (size_t i = 0; i < lbas.size(); ++i) {
        toc.tracks.push_back({lbas[i], i < leadingData || i + trailingData >= lbas.size()});
    }
    toc.leadOut = leadOut;
    return toc;
}

DiscToc enhancedToc() {
    std::vector<uint32_t> lbas = kEnhancedAudioLbas;
    lbas.push_back(281735);
    return tocOf(lbas, 333801, 0, 1);
}

// Track 1 data, then 28 audio tracks in the same session. The expected IDs
// were computed from the definitions in Python (digit sums and LSN sums; the
// MusicBrainz ID as the base64 of SHA-1 over "%02X%02X%08X" first, last and
// lead-out and 99 "%08X" offsets, with ._- for +/=), the same script
// reproducing every ID of the enhanced disc.
DiscToc mixedModeToc() {
    return tocOf({150,    31384,  41569,  53443,  68127,  74602,  88230,  98310,  105159, 113728,
                  121582, 133673, 147358, 157397, 169635, 184543, 192213, 207616, 217701, 223915,
                  233465, 246152, 256731, 265714, 278094, 286708, 293886, 302159, 315447},
                 323522, 1);
}

struct IdCase {
    const char* name;
    DiscToc toc;
    uint32_t freedb;
    int audioTracks;
    uint32_t id1;
    uint32_t id2;
    const char* musicBrainz;
};

void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.name;
}

class DiscIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(DiscIds, AsTheDatabasesKnowTheDisc) {
    const IdCase& c = GetParam();
    EXPECT_EQ(hex8(freedbId(c.toc)), hex8(c.freedb));
    const AccurateRipIds ids = accurateRipIds(c.toc);
    EXPECT_EQ(ids.audioTracks, c.audioTracks);
    EXPECT_EQ(hex8(ids.id1), hex8(c.id1));
    EXPECT_EQ(hex8(ids.id2), hex8(c.id2));
    EXPECT_EQ(ids.freedb, c.freedb);
    std::string error;
    EXPECT_EQ(musicBrainzId(c.toc, &error), c.musicBrainz) << error;
}

INSTANTIATE_TEST_SUITE_P(Vectors, DiscIds,
                         ::testing::Values(
                             // The data track and the true lead-out count for freedb and
                             // AccurateRip; MusicBrainz sees the audio session only.
                             IdCase{"enhanced", enhancedToc(), 0x9e11600b, 10, 0x00164419,
                                    0x00b9f6e2, "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-"},
                             IdCase{"audio_session_alone", tocOf(kEnhancedAudioLbas, 270335),
                                    0x890e120a, 10, 0x00154c2f, 0x00af4fd4,
                                    "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-"},
                             IdCase{"mixed_mode", mixedModeToc(), 0x9a10d71d, 28, 0x004fc4c1,
                                    0x05f306a2, "5WBtw9kYgxE4q9B3JaiqUdz6jAQ-"}));

TEST(DiscIds, ResponseFileNameOfTheEnhancedDisc) {
    EXPECT_EQ(accurateRipIds(enhancedToc()).fileName(), "dBAR-010-00164419-00b9f6e2-9e11600b.bin");
}

TEST(DiscIds, EnhancedDiscAudioSessionEndsBeforeTheGapToTheData) {
    const DiscToc enhanced = enhancedToc();
    EXPECT_TRUE(enhanced.isEnhanced());
    EXPECT_EQ(enhanced.audioLeadOut(), 270335u);
    EXPECT_FALSE(mixedModeToc().isEnhanced());
    EXPECT_EQ(mixedModeToc().audioLeadOut(), 323522u);
}

TEST(DiscIds, LsnsAreMovedByTheLeadIn) {
    std::vector<uint32_t> lsns;
    for (uint32_t lba : kEnhancedAudioLbas) {
        lsns.push_back(lba - 150);
    }
    lsns.push_back(281735 - 150);
    std::vector<bool> data(10, false);
    data.push_back(true);
    const DiscToc toc = DiscToc::fromLsns(lsns, data, 333801 - 150);
    EXPECT_EQ(accurateRipIds(toc), accurateRipIds(enhancedToc()));
    EXPECT_EQ(musicBrainzId(toc), "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-");
}

TEST(DiscIds, AccurateRipPlaceCountsAudioTracksOnly) {
    const DiscToc mixed = mixedModeToc();
    EXPECT_EQ(mixed.accurateRipPlace(0), TrackPlace::Middle);  // data
    EXPECT_EQ(mixed.accurateRipPlace(1), TrackPlace::First);
    EXPECT_EQ(mixed.accurateRipPlace(14), TrackPlace::Middle);
    EXPECT_EQ(mixed.accurateRipPlace(28), TrackPlace::Last);

    const DiscToc enhanced = enhancedToc();
    EXPECT_EQ(enhanced.accurateRipPlace(0), TrackPlace::First);
    EXPECT_EQ(enhanced.accurateRipPlace(9), TrackPlace::Last);
    EXPECT_EQ(enhanced.accurateRipPlace(10), TrackPlace::Middle);  // data

    EXPECT_EQ(tocOf({150, 20000}, 30000, 0, 1).accurateRipPlace(0), TrackPlace::Only);
}

TEST(DiscIds, MusicBrainzRefusesAnImpossibleTable) {
    struct Case {
        const char* name;
        DiscToc toc;
    };
    const Case cases[] = {
        {"no tracks", tocOf({}, 1000)},
        {"descending", tocOf({150, 9000, 8000}, 20000)},
        {"lead-out before the last track", tocOf({150, 9000}, 8000)},
        {"inside the lead-in", tocOf({100, 9000}, 20000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(musicBrainzId(c.toc, &error), "");
        EXPECT_FALSE(error.empty());
    }
}

// The drive's table (LSNs and control bits) of a generated image with a
// data track last.
TEST(DiscIds, TableOfContentsReadFromTheDrive) {
    ClearCDDevices();
    ScratchDir dir;
    DiscImagePlan disc;
    disc.trackSeconds = {2.0, 1.0, 3.0};
    disc.dataTrackLast = true;
    const std::string cue = dir.file("disc.cue");
    std::string error;
    ASSERT_TRUE(writeDiscImage(cue, disc, &error)) << error;
    const DiscLayout layout = discImageLayout(disc);
    AddCDDevice(cue.c_str());

    CdDrive drive;
    ASSERT_EQ(drive.open(), 3);
    const DiscToc toc = discTocOf(drive);
    ASSERT_EQ(toc.tracks.size(), 3u);
    EXPECT_EQ(toc.firstTrackNumber, 1);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(toc.tracks[i].lba, layout.trackStarts[i] + 150);
        EXPECT_EQ(toc.tracks[i].data, i == 2);
    }
    EXPECT_EQ(toc.leadOut, layout.leadOut + 150);
    EXPECT_EQ(accurateRipIds(toc).audioTracks, 2);
    drive.close();
    ClearCDDevices();
}

}  // namespace
