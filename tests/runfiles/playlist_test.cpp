// The run's playlist: what was encoded, in track order, with lengths and
// what a player shows.
#include "runfiles/playlist.h"

#include <gtest/gtest.h>

#include "previews/preview_report.h"

using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::runfiles;
using namespace tonvale::encode;
using namespace tonvale::rip;

namespace {

// An outcome with only its result set, which is enough for the playlist to tell encoded tracks
// from failed ones.
EncodeOutcome encodeResult(EncodeOutcome::Result result) {
    EncodeOutcome outcome;
    outcome.result = result;
    return outcome;
}

// Tracks of 60.4, 40 and 20 seconds; the first two have text.
RipRequest threeTrackRequest(bool fullTrack) {
    RipRequest request;
    request.set(0, "out/P", fullTrack, 30, 5, 128, 128, false, false);
    // LSNs 0, 4530 and 7530 with lead-out 9030 give tracks of 4530, 3000 and 1500 frames; at 75
    // frames a second that is 60.4, 40 and 20 seconds.
    request.disc.toc = DiscToc::fromLsns({0, 4530, 7530}, {false, false, false}, 9030);
    request.disc.text.performer = "Band";
    // Track 1 has a title and its own performer, track 2 a title only, and track 3 no text, so
    // track 3's display falls back to its file name.
    request.disc.text.tracks = {{"One", "Guest", "", ""}, {"Two", "", "", ""}, {}};
    request.jobs = request.jobsForTracks(3);
    return request;
}

// Whole tracks: 60.4 s is listed as 61. Samples: track 1 is cut to the 30 s sample length, while
// track 3 keeps its 20 s because it is shorter. Track 2 failed to encode and gets no entry.
TEST(Playlist, ListsWhatWasEncodedInTrackOrder) {
    struct Case {
        const char* name;
        bool fullTrack;
        std::vector<PlaylistEntry> expected;
    } cases[] = {
        {"whole tracks, rounded up",
         true,
         {{"P1.mp3", 61, "Guest - One"}, {"P3.mp3", 20, "P3.mp3"}}},
        {"samples: as long as the sample, or the track when shorter",
         false,
         {{"P1.mp3", 30, "Guest - One"}, {"P3.mp3", 20, "P3.mp3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RipRequest request = threeTrackRequest(c.fullTrack);
        TrackOutcomes outcomes;
        // Recorded out of order; track 2's encode failed.
        outcomes.recordEncode(0, 2, encodeResult(EncodeOutcome::Result::Encoded));
        outcomes.recordEncode(0, 1, encodeResult(EncodeOutcome::Result::Failed));
        outcomes.recordEncode(0, 0, encodeResult(EncodeOutcome::Result::Encoded));
        // The outcomes were recorded as 2, 1, 0, yet the entries must come back in track order.
        const std::vector<PlaylistEntry> got = gatherPlaylist(request, outcomes);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].fileName, c.expected[i].fileName) << i;
            EXPECT_EQ(got[i].seconds, c.expected[i].seconds) << i;
            EXPECT_EQ(got[i].display, c.expected[i].display) << i;
        }
    }
}

TEST(Playlist, TheDiscsPerformerAndTheTitleAloneAreShownToo) {
    RipRequest request = threeTrackRequest(true);
    TrackOutcomes outcomes;
    outcomes.recordEncode(0, 1, encodeResult(EncodeOutcome::Result::Encoded));
    // Only track 2 is encoded, so it is entry 0. With no performer of its own, the track shows the
    // disc's performer; once that is cleared, the title stands alone.
    EXPECT_EQ(gatherPlaylist(request, outcomes).at(0).display, "Band - Two");
    request.disc.text.performer.clear();
    EXPECT_EQ(gatherPlaylist(request, outcomes).at(0).display, "Two");
}

// No entry claims zero seconds: lengths are rounded up, a sample that
// starts late in its track is as long as what was left of it, and a length
// that is not known is -1, as M3U has it.
TEST(Playlist, LengthsAreRoundedUpAndNeverClaimNothing) {
    struct Case {
        const char* name;
        bool fullTrack;
        std::vector<uint32_t> lsns;
        uint32_t leadOut;
        std::optional<double> sampleLength;  // as the preview report tells it
        int seconds;
    } cases[] = {
        {"a 3-frame track", true, {0}, 3, std::nullopt, 1},
        {"exactly 2 seconds", true, {0}, 150, std::nullopt, 2},
        {"one frame over", true, {0}, 151, std::nullopt, 3},
        {"no table of contents", true, {}, 0, std::nullopt, -1},
        {"a 3-frame track's sample", false, {0}, 3, std::nullopt, 1},
        {"a sample cut short by its track's end", false, {0}, 75 * 60, 12.0, 12},
        {"a sample as long as asked", false, {0}, 75 * 60, 30.0, 30},
    };
    // 3 frames is 0.04 s, rounded up to 1; 150 frames is exactly 2 s; 151 frames is 2.013 s,
    // rounded up to 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RipRequest request;
        request.set(0, "out/P", c.fullTrack, 30, 5, 128, 128, false, false);
        // An empty LSN list leaves the request without a table of contents, so the length is
        // unknown and listed as -1.
        if (!c.lsns.empty()) {
            request.disc.toc = DiscToc::fromLsns(c.lsns, {false}, c.leadOut);
        }
        request.jobs = request.jobsForTracks(1);
        TrackOutcomes outcomes;
        outcomes.recordEncode(0, 0, encodeResult(EncodeOutcome::Result::Encoded));
        // A preview report gives the sample's real length, and that length wins over the 30 s
        // asked for: 12 s when the 60 s track ended first.
        if (c.sampleLength) {
            PreviewReport report;
            report.sample = true;
            report.lengthSecs = *c.sampleLength;
            recordPreview(outcomes, 0, 0, report);
        }
        EXPECT_EQ(gatherPlaylist(request, outcomes).at(0).seconds, c.seconds);
    }
}

// A name starting with # would read as a comment line in M3U, so it is written as ./#1 Hit.mp3,
// while other names stay as given. An empty list is the header line alone, and the playlist path
// is the base path with .m3u8.
TEST(Playlist, IsAnExtendedM3uWithRelativePaths) {
    EXPECT_EQ(formatPlaylist({{"01 One.mp3", 61, "A - One"}, {"#1 Hit.mp3", 3, "#1 Hit.mp3"}}),
              "#EXTM3U\n"
              "#EXTINF:61,A - One\n"
              "01 One.mp3\n"
              "#EXTINF:3,#1 Hit.mp3\n"
              "./#1 Hit.mp3\n");  // not a comment line
    EXPECT_EQ(formatPlaylist({}), "#EXTM3U\n");
    EXPECT_EQ(playlistPath(threeTrackRequest(true)), "out/P.m3u8");
}

}  // namespace
