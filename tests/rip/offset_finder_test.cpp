// Finding a drive's read offset: the sliding AccurateRip v1 sum against the
// sum computed whole at every offset, and the search over a scripted drive
// whose response was made at a known offset.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rip/disc_ids.h"
#include "rip/offset_finder.h"
#include "tests/fakes/scripted_drive.h"

using namespace tonvale::rip;

namespace {

// Words that differ everywhere and use all 32 bits, so that a sum taken at
// the wrong place or with the wrong multiplier shows.
std::vector<uint32_t> noiseWords(size_t count) {
    // Each word comes from a linear congruential step on a 32-bit state that wraps, and the xor
    // with the state shifted right by 13 folds its high bits into the low ones, so the words
    // differ in every bit position.
    std::vector<uint32_t> words(count);
    uint32_t state = 0x9E3779B9;
    for (uint32_t& word : words) {
        state = state * 1664525 + 1013904223;
        word = state ^ (state >> 13);
    }
    return words;
}

// One case: a track of trackSamples samples at `place`, summed at every offset from -maxOffset to
// +maxOffset.
struct SlidingCase {
    const char* name;
    uint64_t trackSamples;
    TrackPlace place;
    int maxOffset;
};

TEST(SlidingAccurateRip, AgreesWithTheSumComputedWholeAtEveryOffset) {
    const SlidingCase cases[] = {
        {"middle track", 20000, TrackPlace::Middle, 700},
        {"first track: 2939 samples left out", 20000, TrackPlace::First, 700},
        {"last track: 2940 samples left out", 20000, TrackPlace::Last, 700},
        {"only track: both ends left out", 20000, TrackPlace::Only, 700},
        {"no offsets but 0", 5000, TrackPlace::Only, 0},
        {"margin wider than the track", 1000, TrackPlace::Middle, 3000},
        {"only track just longer than what is left out", 5881, TrackPlace::Only, 50},
        {"only track shorter than what is left out", 5000, TrackPlace::Only, 50},
    };
    for (const SlidingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The words hold maxOffset extra samples at each end, so offset o starts at index
        // maxOffset + o. For 20000 samples with a margin of 700 that is 21400 words: offset -700
        // starts at 0 and offset +700 ends at 21400.
        const std::vector<uint32_t> words = noiseWords(c.trackSamples + 2 * c.maxOffset);
        const std::vector<uint32_t> sliding =
            slidingAccurateRipV1(words, c.trackSamples, c.place, c.maxOffset);
        // There is one sum per offset, both ends included; a margin of 700 gives 1401 sums, and a
        // margin of 0 gives one.
        ASSERT_EQ(sliding.size(), 2 * static_cast<size_t>(c.maxOffset) + 1);
        for (int offset = -c.maxOffset; offset <= c.maxOffset; ++offset) {
            // A new TrackChecksums for each offset, so no sum carries into the next.
            TrackChecksums whole(c.trackSamples, c.place);
            // TrackChecksums takes bytes, four for each sample word, starting at this offset's
            // place in the padded buffer.
            whole.add(reinterpret_cast<const uint8_t*>(words.data() + c.maxOffset + offset),
                      c.trackSamples * 4);
            // Sum i of the sliding result belongs to offset i - maxOffset.
            ASSERT_EQ(sliding[offset + c.maxOffset], whole.accurateRipV1()) << "offset " << offset;
            // The single-offset call must also match the whole sum, for v2 as well as v1.
            const RippedTrackSums at =
                accurateRipSumsAt(words, c.trackSamples, c.place, c.maxOffset, offset);
            ASSERT_EQ(at.v1, whole.accurateRipV1());
            ASSERT_EQ(at.v2, whole.accurateRipV2());
        }
    }
}

// A 100-sample track with a margin of 10 needs 120 words but gets 100. The result still has all 21
// entries, each 0.
TEST(SlidingAccurateRip, TooFewWordsGiveNoSumsRatherThanAReadPastTheEnd) {
    const std::vector<uint32_t> words = noiseWords(100);
    EXPECT_EQ(slidingAccurateRipV1(words, 100, TrackPlace::Middle, 10),
              std::vector<uint32_t>(21, 0));
}

// The scripted disc's audio from sample `first` on, silence outside it, as
// the drive serves it and a rip takes it.
std::vector<uint8_t> discAudio(uint32_t leadOut, int64_t first, uint64_t samples) {
    // Starts as zeros, so samples before frame 0 or at or past the lead-out stay silent.
    std::vector<uint8_t> audio(samples * 4, 0);
    // One frame of 2352 bytes holds 588 samples of 4 bytes each.
    std::vector<uint8_t> frame(2352);
    for (uint64_t i = 0; i < samples; ++i) {
        const int64_t at = first + static_cast<int64_t>(i);
        // Sample positions outside [0, leadOut * 588) are left as silence.
        if (at < 0 || at >= int64_t{leadOut} * 588) {
            continue;
        }
        // Fills the frame that holds the sample and copies that sample's 4 bytes. For example,
        // sample 1000 is in frame 1 at sample 412, which is byte 1648.
        fake::fillFrame(static_cast<uint32_t>(at / 588), frame.data());
        std::memcpy(audio.data() + i * 4, frame.data() + (at % 588) * 4, 4);
    }
    return audio;
}

// A response of one pressing whose track sums are those of a rip at
// `offset`, v1 or v2, over the tracks `withData` (others get none).
AccurateRipPressing pressingAt(const CdDrive& drive, int offset, bool v2,
                               const std::vector<bool>& withData) {
    AccurateRipPressing pressing;
    pressing.ids = accurateRipIds(discTocOf(drive));
    // The lead-out is the TOC entry just after the last track.
    const uint32_t leadOut = readAddress(drive.toc().tracks[drive.trackCount()].addr);
    for (int track = 0; track < drive.trackCount(); ++track) {
        uint32_t start = 0;
        uint32_t length = 0;
        // The start and length are in frames, and each is scaled by 588 to give samples.
        drive.trackExtent(track, &start, &length);
        const std::vector<uint8_t> audio =
            discAudio(leadOut, int64_t{start} * 588 + offset, uint64_t{length} * 588);
        TrackChecksums sums(uint64_t{length} * 588, drive.audioTrackPlace(track));
        sums.add(audio.data(), audio.size());
        // The first field is 5 for tracks with data and 0 for the others; the search must pass
        // over the 0 ones.
        const bool has = withData[static_cast<size_t>(track)];
        pressing.tracks.push_back({static_cast<uint8_t>(has ? 5 : 0),
                                   v2 ? sums.accurateRipV2() : sums.accurateRipV1(), 0});
    }
    return pressing;
}

// tracksTried is the number of tracks with data, which the search is expected to read and which
// all agree at the right offset.
struct SearchCase {
    const char* name;
    int offset;
    int trackCount;
    std::vector<bool> withData;
    int tracksTried;
};

TEST(FindReadOffset, FindsTheOffsetTheResponseWasMadeAt) {
    const SearchCase cases[] = {
        {"positive, three tracks", 667, 3, {true, true, true}, 3},
        {"negative, three tracks", -30, 3, {true, true, true}, 3},
        {"none", 0, 3, {true, true, true}, 3},
        {"the largest known, reaching past the lead-out", 2940, 2, {true, true}, 2},
        {"the smallest known, reaching before frame 0", -2940, 2, {true, true}, 2},
        {"one track alone", 1, 1, {true}, 1},
        {"a track without data is not read", 102, 3, {true, false, true}, 2},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::ScriptedDrive scripted(fake::ScriptedDrive::evenDisc(c.trackCount, 40));
        CdDrive drive(scripted.api());
        ASSERT_EQ(drive.open(), c.trackCount);
        const std::vector<AccurateRipPressing> pressings{
            pressingAt(drive, c.offset, false, c.withData)};
        // The search reads the disc through the scripted drive and looks for the offset at which
        // the pressing's sums agree.
        const OffsetSearch search = findReadOffset(scripted.api(), drive, pressings);
        EXPECT_TRUE(search.found) << search.problem;
        EXPECT_EQ(search.offset, c.offset);
        EXPECT_EQ(search.tracksAgreeing, c.tracksTried);
        EXPECT_EQ(search.tracksTried, c.tracksTried);
        // Only v1 sums are given here, so no v2 confirmation can happen.
        EXPECT_FALSE(search.confirmedByV2);
    }
}

TEST(FindReadOffset, ConfirmsWithV2WhereAnotherPressingHasIt) {
    fake::ScriptedDrive scripted(fake::ScriptedDrive::evenDisc(2, 40));
    CdDrive drive(scripted.api());
    ASSERT_EQ(drive.open(), 2);
    // Two pressings at the same offset, one giving v1 sums and one v2, let the v1 match be
    // confirmed by v2.
    const std::vector<AccurateRipPressing> pressings{pressingAt(drive, 48, false, {true, true}),
                                                     pressingAt(drive, 48, true, {true, true})};
    const OffsetSearch search = findReadOffset(scripted.api(), drive, pressings);
    EXPECT_TRUE(search.found);
    EXPECT_EQ(search.offset, 48);
    EXPECT_TRUE(search.confirmedByV2);
}

TEST(FindReadOffset, SaysWhyNothingWasFound) {
    fake::ScriptedDrive scripted(fake::ScriptedDrive::evenDisc(2, 40));
    CdDrive drive(scripted.api());
    ASSERT_EQ(drive.open(), 2);

    // Out of the range searched: nothing agrees.
    OffsetSearch search =
        findReadOffset(scripted.api(), drive, {pressingAt(drive, 700, false, {true, true})}, 600);
    EXPECT_FALSE(search.found);
    EXPECT_EQ(search.tracksAgreeing, 0);
    EXPECT_EQ(search.tracksTried, 2);

    // Another disc's response is not tried at all.
    AccurateRipPressing other = pressingAt(drive, 0, false, {true, true});
    // Flipping one bit of id1 makes the pressing belong to another disc. The read count staying
    // the same shows the drive was never read.
    other.ids.id1 ^= 1;
    const int readsBefore = scripted.counters().readAttempts.load();
    search = findReadOffset(scripted.api(), drive, {other});
    EXPECT_FALSE(search.found);
    EXPECT_NE(search.problem.find("not this disc's"), std::string::npos) << search.problem;
    EXPECT_EQ(scripted.counters().readAttempts.load(), readsBefore);

    // No checksums for any track.
    search = findReadOffset(scripted.api(), drive, {pressingAt(drive, 0, false, {false, false})});
    EXPECT_FALSE(search.found);
    EXPECT_EQ(search.tracksTried, 0);
    EXPECT_FALSE(search.problem.empty());

    // A frame that never reads ends the search with the track named.
    scripted.script().failingFrames[70] = 1000;
    search = findReadOffset(scripted.api(), drive, {pressingAt(drive, 0, false, {true, true})});
    EXPECT_FALSE(search.found);
    EXPECT_EQ(search.problem, "track 2 could not be read");
}

TEST(FindReadOffset, StopsBetweenReadsWhenAsked) {
    fake::ScriptedDrive scripted(fake::ScriptedDrive::evenDisc(2, 400));
    CdDrive drive(scripted.api());
    ASSERT_EQ(drive.open(), 2);
    int asked = 0;
    const OffsetSearch search =
        findReadOffset(scripted.api(), drive, {pressingAt(drive, 0, false, {true, true})},
                       kMaxReadOffsetSearched, 4, [&asked] { return ++asked > 3; });
    EXPECT_FALSE(search.found);
    EXPECT_EQ(search.problem, "stopped");
    EXPECT_LE(scripted.counters().readAttempts.load(), 3);
}

TEST(SignedOffsetText, CarriesTheSignAsOptionsTakeIt) {
    // A positive offset gets an explicit plus sign, and zero gets no sign.
    EXPECT_EQ(signedOffsetText(667), "+667");
    EXPECT_EQ(signedOffsetText(-30), "-30");
    EXPECT_EQ(signedOffsetText(0), "0");
}

}  // namespace
