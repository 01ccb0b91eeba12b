// What a track is tagged and named with, from its disc's text and table of
// contents.
#include "pipeline/track_tags.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace tonvale::pipeline;
using namespace tonvale::rip;

namespace {

// Three audio tracks of 60, 40 and 20 seconds and a data track.
DiscDescription discWithText() {
    DiscDescription disc;
    disc.toc = DiscToc::fromLsns({0, 4500, 7500, 9000}, {false, false, false, true}, 20000);
    disc.musicBrainzId = "xyz-";
    disc.text.title = "Album";
    disc.text.performer = "Disc Band";
    disc.text.catalog = "0123456789012";
    disc.text.date = "1999-04-01";
    disc.text.genre = "Jazz";
    disc.text.tracks = {{"One", "Guest", "Writer", "USABC9900001"}, {"Two", "", "", ""}, {}, {}};
    return disc;
}

RipRequest requestFor(const DiscDescription& disc, bool fullTrack) {
    RipRequest request;
    request.set(0, "out/P", fullTrack, 30, 5, 128, 128, false, false);
    request.disc = disc;
    return request;
}

TEST(TrackTags, FromTheDiscsTextAndTableOfContents) {
    const RipRequest request = requestFor(discWithText(), true);
    Id3Tags first;
    first.title = "One";
    first.artist = "Guest";
    first.album = "Album";
    first.albumArtist = "Disc Band";
    first.composer = "Writer";
    first.year = "1999-04-01";
    first.genre = "Jazz";
    first.isrc = "USABC9900001";
    first.barcode = "0123456789012";
    first.musicBrainzDiscId = "xyz-";
    first.trackNumber = 1;
    first.trackCount = 3;  // audio tracks only
    EXPECT_EQ(tagsForTrack(request, 0), first);

    // Without a performer of its own the track is the disc's; what the disc
    // does not say stays empty.
    const Id3Tags second = tagsForTrack(request, 1);
    EXPECT_EQ(second.title, "Two");
    EXPECT_EQ(second.artist, "Disc Band");
    EXPECT_EQ(second.composer, "");
    EXPECT_EQ(second.isrc, "");
    EXPECT_EQ(second.trackNumber, 2);
    EXPECT_EQ(second.comment, "") << "a whole track has no comment";
}

TEST(TrackTags, ADiscWithoutTextGivesNumbersAndTheDiscIdAlone) {
    DiscDescription disc;
    disc.toc = DiscToc::fromLsns({0, 4500}, {false, false}, 9000);
    disc.musicBrainzId = "abc-";
    Id3Tags expected;
    expected.musicBrainzDiscId = "abc-";
    expected.trackNumber = 2;
    expected.trackCount = 2;
    EXPECT_EQ(tagsForTrack(requestFor(disc, true), 1), expected);
}

TEST(TrackTags, ASampleSaysWhatItHolds) {
    const RipRequest request = requestFor(discWithText(), false);
    EXPECT_EQ(tagsForTrack(request, 0).comment, "30-second preview with a 5-second fade-out");
    // Track 3 lasts 20 s: the sample is the whole track and the fade, which
    // would start at 25 s, never comes.
    EXPECT_EQ(tagsForTrack(request, 2).comment, "20-second preview, no fade-out");
}

TEST(TrackTags, PreviewCommentFollowsTheCutAndTheFade) {
    struct Case {
        int32_t sample, fade;
        uint32_t trackFrames;
        const char* expected;
    } cases[] = {
        {30, 5, 75 * 60, "30-second preview with a 5-second fade-out"},
        {30, 5, 0, "30-second preview with a 5-second fade-out"},  // length unknown
        {30, 5, 75 * 28, "28-second preview with a 3-second fade-out"},
        {30, 5, 75 * 27 + 30, "27.4-second preview with a 2.4-second fade-out"},
        {30, 0, 75 * 60, "30-second preview, no fade-out"},
        {10, 20, 75 * 60, "10-second preview, no fade-out"},  // a fade longer than the sample
    };
    for (const Case& c : cases) {
        EXPECT_EQ(previewComment(c.sample, c.fade, c.trackFrames), c.expected) << c.trackFrames;
    }
}

TEST(TrackTags, DatesAsId3TakesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"1999", "1999"},
        {"1999-04", "1999-04"},
        {"1999-04-01", "1999-04-01"},
        {"1999/04/01", "1999"},
        {"1999 remaster", "1999"},
        {"April 1999", ""},
        {"99", ""},
        {"", ""},
    };
    for (const auto& [date, expected] : cases) {
        EXPECT_EQ(id3Date(date), expected) << date;
    }
}

TEST(TrackTags, TextThatIsNotUtf8IsReadAsLatin1) {
    DiscText text;
    text.title = "Caf\xE9";                         // Latin-1
    text.performer = "Caf\xC3\xA9";                 // UTF-8 already
    text.tracks = {{"\xC0 la carte", "", "", ""}};  // Latin-1
    const DiscText utf8 = textInUtf8(text);
    EXPECT_EQ(utf8.title, "Caf\xC3\xA9");
    EXPECT_EQ(utf8.performer, "Caf\xC3\xA9");
    EXPECT_EQ(utf8.tracks[0].title, "\xC3\x80 la carte");
}

// The jobs carry the template's names in the output folder and their tags
// only when asked; without a template the names are those of old.
TEST(TrackTags, JobsTakeTheirNamesAndTags) {
    RipRequest request = requestFor(discWithText(), true);
    request.outputDir = "out";
    request.prefix = "P";
    std::vector<TrackJob> jobs = request.jobsForTracks(4);
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].basePath, "out/P1");
    EXPECT_EQ(jobs[3].basePath, "out/P4");
    EXPECT_FALSE(jobs[0].tags.has_value());

    request.nameTemplate = "{nn} {artist} - {title}";
    request.writeTags = true;
    jobs = request.jobsForTracks(4);
    EXPECT_EQ(jobs[0].basePath, "out/01 Guest - One");
    EXPECT_EQ(jobs[1].basePath, "out/02 Disc Band - Two");
    EXPECT_EQ(jobs[2].basePath, "out/Track 03");
    ASSERT_TRUE(jobs[1].tags.has_value());
    EXPECT_EQ(*jobs[1].tags, tagsForTrack(request, 1));
    EXPECT_EQ(request.jobForTrack(1).basePath, jobs[1].basePath);
}

// The audio before track 1 comes first as track 0: number 0 in its name and
// tag, the disc's text alone (the disc has no text for it), and named after
// the other tracks, which keep the names they have without it.
TEST(TrackTags, TheHiddenTrackIsTrackZeroWithTheDiscsTextAlone) {
    struct Case {
        const char* nameTemplate;
        std::string hidden;  // its path
        std::string first;   // track 1's path, as without a hidden track
    } cases[] = {
        {"", "out/P0", "out/P1"},
        {"{prefix}{n}", "out/P0", "out/P1"},
        {"{nn} {artist} - {title}", "out/Track 00", "out/01 Guest - One"},
        {"{nn} {album}", "out/00 Album", "out/01 Album"},
        {"{prefix}", "out/P (5)", "out/P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        RipRequest request = requestFor(discWithText(), false);
        request.basePath = "out/P";
        request.outputDir = "out";
        request.prefix = "P";
        request.nameTemplate = c.nameTemplate;
        request.writeTags = true;
        const std::vector<TrackJob> plain = request.jobsForTracks(4);
        const std::vector<TrackJob> jobs = request.jobsForTracks(4, true);
        ASSERT_EQ(jobs.size(), 5u);
        EXPECT_EQ(jobs[0].trackIndex, kHiddenTrackIndex);
        EXPECT_EQ(jobs[0].basePath, c.hidden);
        EXPECT_EQ(jobs[1].basePath, c.first);
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(jobs[i + 1].basePath, plain[i].basePath);
            EXPECT_EQ(jobs[i + 1].tags, plain[i].tags);
        }
        ASSERT_TRUE(jobs[0].tags.has_value());
        const Id3Tags& tags = *jobs[0].tags;
        EXPECT_EQ(tags.trackNumber, 0);
        EXPECT_EQ(tags.trackCount, 3);
        EXPECT_EQ(tags.title, "");
        EXPECT_EQ(tags.artist, "Disc Band");
        EXPECT_EQ(tags.album, "Album");
        EXPECT_EQ(tags.isrc, "") << "track 1's ISRC is not track 0's";
        EXPECT_EQ(tags.composer, "");
        EXPECT_EQ(tags.musicBrainzDiscId, "xyz-");
        // No audio before track 1 on this disc: the sample is cut as a
        // sample of unknown length.
        EXPECT_EQ(tags.comment, "30-second preview with a 5-second fade-out");
        EXPECT_EQ(jobs[0].text.title, "");
        EXPECT_EQ(jobs[0].text.artist, "Disc Band");
    }
}

TEST(TrackTags, TheHiddenTracksLengthIsWhatLiesBeforeAnAudioTrackOne) {
    struct Case {
        std::vector<uint32_t> starts;
        std::vector<bool> data;
        uint32_t hidden;
    } cases[] = {
        {{1500, 4500}, {false, false}, 1500},
        {{0, 4500}, {false, false}, 0},
        {{1500, 4500}, {true, false}, 0},
    };
    for (const Case& c : cases) {
        const DiscToc toc = DiscToc::fromLsns(c.starts, c.data, 9000);
        EXPECT_EQ(hiddenTrackFrames(toc), c.hidden) << c.starts[0];
        EXPECT_EQ(trackFrames(toc, kHiddenTrackIndex), c.hidden) << c.starts[0];
        EXPECT_EQ(trackFrames(toc, 0), 4500 - c.starts[0]) << "track 1 keeps its extent";
    }
}

}  // namespace

// A looked-up release gives every track its MBID and front cover, and each
// audio track the recording at its place on the medium, where its title
// comes from too: a data track has none, nor a track the release does not
// list; a disc not looked up has neither.
TEST(TrackTags, TheLookedUpReleaseGivesItsIdsAndCoverToItsTracks) {
    const auto cover =
        std::make_shared<const Id3Picture>(Id3Picture{"image/jpeg", {0xFF, 0xD8, 0xFF, 0xE0}});
    const std::string release = "1d3a4f8e-0b2c-4c4e-9a51-5f0f3c2d7e11";
    // The disc's tracks (true: data) and the release's (position, recording).
    const auto lookedUp = [&](std::vector<bool> data,
                              std::vector<std::pair<int, std::string>> recordings) {
        DiscDescription disc;
        std::vector<uint32_t> starts;
        for (size_t i = 0; i < data.size(); ++i) {
            starts.push_back(static_cast<uint32_t>(i) * 4500);
        }
        disc.toc = DiscToc::fromLsns(starts, data, 4500 * static_cast<uint32_t>(data.size()));
        if (!recordings.empty()) {
            disc.lookup.release.id = release;
            for (const auto& [position, id] : recordings) {
                disc.lookup.release.tracks.push_back({position, "", "", "", id});
            }
            disc.lookup.cover = cover;
        }
        return disc;
    };
    struct Case {
        const char* name;
        DiscDescription disc;
        std::vector<std::string> recordings;  // per track of the disc
    } cases[] = {
        {"audio, then a data track",
         lookedUp({false, false, true}, {{1, "r1"}, {2, "r2"}}),
         {"r1", "r2", ""}},
        {"in the medium's order, not the answer's",
         lookedUp({false, false, false}, {{2, "r2"}, {3, "r3"}, {1, "r1"}}),
         {"r1", "r2", "r3"}},
        {"a data track listed by the release",
         lookedUp({true, false, false}, {{1, "r1"}, {2, "r2"}, {3, "r3"}}),
         {"", "r2", "r3"}},
        {"a release with fewer tracks",
         lookedUp({false, false, false}, {{1, "r1"}}),
         {"r1", "", ""}},
        {"not looked up", lookedUp({false, false}, {}), {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RipRequest request = requestFor(c.disc, true);
        const bool found = !c.disc.lookup.release.id.empty();
        for (size_t i = 0; i < c.recordings.size(); ++i) {
            SCOPED_TRACE("track " + std::to_string(i + 1));
            const Id3Tags tags = tagsForTrack(request, static_cast<int32_t>(i));
            EXPECT_EQ(tags.musicBrainzRecordingId, c.recordings[i]);
            EXPECT_EQ(tags.musicBrainzReleaseId, found ? release : "");
            EXPECT_EQ(tags.frontCover, found ? cover : nullptr);
        }
        const Id3Tags hidden = tagsForTrack(request, kHiddenTrackIndex);
        EXPECT_EQ(hidden.musicBrainzRecordingId, "") << "track 0 is no recording of the release";
        EXPECT_EQ(hidden.musicBrainzReleaseId, found ? release : "");
        EXPECT_EQ(hidden.frontCover, found ? cover : nullptr);
    }
}
