// The services' answers read into releases, matches and records, from small
// answers written for invented discs; and the addresses of the requests for
// a published enhanced CD, whose IDs are known.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lookup/cddb_answer.h"
#include "lookup/musicbrainz_answer.h"
#include "lookup/service_urls.h"

using namespace tonvale::lookup;
using tonvale::rip::AccurateRipIds;
using tonvale::rip::DiscToc;

namespace {

// Reads the fixture whole and in binary mode, so its bytes and line ends reach the parser
// unchanged. A missing file fails the test but still returns an empty string, so the caller goes
// on.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(LOOKUP_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts a carriage return before every line feed, so "a\nb\n" becomes "a\r\nb\r\n"; this lets the
// same fixture be parsed with both line ends.
std::string withCrlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// A parse failure is reported with the parser's own message, and the releases are still returned
// for the caller's size checks.
std::vector<Release> parsedReleases(const std::string& json, const std::string& discId,
                                    int audioTracks) {
    std::vector<Release> releases;
    std::string error;
    EXPECT_TRUE(parseMusicBrainzAnswer(json, discId, audioTracks, &releases, &error)) << error;
    return releases;
}

// ---- MusicBrainz

TEST(MusicBrainzAnswer, ReadsEveryFieldOfAReleaseAndItsTracks) {
    // The disc ID passed here is what the parser looks for among each medium's discs, and a match
    // sets carriesDiscId.
    const auto releases =
        parsedReleases(fixture("mb_one_release.json"), "tvA1oneReleaseDiscId.xyz0-", 3);
    ASSERT_EQ(releases.size(), 1u);
    const Release& r = releases[0];
    EXPECT_EQ(r.id, "1a2b3c4d-0001-4000-8000-00000000aaaa");
    EXPECT_EQ(r.title, "Harbour Lights");
    EXPECT_EQ(r.artist, "Mira Holt & The Lanterns");
    EXPECT_EQ(r.date, "2003-05-12");
    EXPECT_EQ(r.country, "GB");
    EXPECT_EQ(r.barcode, "5012345678900");
    EXPECT_EQ(r.status, "Official");
    EXPECT_EQ(r.mediumPosition, 1);
    EXPECT_EQ(r.mediumCount, 1);
    EXPECT_EQ(r.format, "CD");
    EXPECT_TRUE(r.carriesDiscId);
    ASSERT_EQ(r.tracks.size(), 3u);
    EXPECT_EQ(r.tracks[0].position, 1);
    EXPECT_EQ(r.tracks[0].title, "Low Tide");
    EXPECT_EQ(r.tracks[0].artist, "Mira Holt & The Lanterns");
    EXPECT_EQ(r.tracks[0].isrc, "GBXYZ0300001");  // the first of two
    EXPECT_EQ(r.tracks[0].recordingId, "cccccccc-0000-4000-8000-000000000001");
    EXPECT_EQ(r.tracks[1].isrc, "");  // none listed
    // Here the position and the place in the list agree, unlike the negative position read in
    // AFieldOfTheWrongTypeCountsAsMissing.
    EXPECT_EQ(r.tracks[2].position, 3);
    EXPECT_EQ(r.tracks[2].title, "Sea Fret \u2014 Reprise");
}

TEST(MusicBrainzAnswer, TakesTheMediumThatCarriesTheDiscNotTheFirstOfItsLength) {
    // Medium 1 of the set has as many tracks as the disc, but the disc ID is
    // on medium 2; the second release is the same disc sold on its own.
    const auto releases =
        parsedReleases(fixture("mb_box_set.json"), "tvB2boxSetSecondDisc.xyz0-", 2);
    // releases[0] is the box set and releases[1] the disc sold alone, and both hold the disc ID.
    ASSERT_EQ(releases.size(), 2u);
    const Release& set = releases[0];
    EXPECT_EQ(set.title, "Collected Works");
    // The set has three media, and the disc is the second of them.
    EXPECT_EQ(set.mediumPosition, 2);
    EXPECT_EQ(set.mediumCount, 3);
    EXPECT_EQ(set.format, "Enhanced CD");
    EXPECT_TRUE(set.carriesDiscId);
    ASSERT_EQ(set.tracks.size(), 2u);
    EXPECT_EQ(set.tracks[0].title, "Winter Road");
    EXPECT_EQ(set.tracks[0].artist, "Orrin Vale");  // the release's credit
    EXPECT_EQ(set.tracks[0].isrc, "DEABC1000021");
    EXPECT_EQ(set.tracks[1].title, "Duet at Dusk");
    EXPECT_EQ(set.tracks[1].artist, "Orrin Vale feat. Juna Pike");  // its own credit

    const Release& single = releases[1];
    EXPECT_EQ(single.id, "1a2b3c4d-0003-4000-8000-00000000cccc");
    EXPECT_EQ(single.mediumPosition, 1);
    EXPECT_EQ(single.mediumCount, 1);
    EXPECT_TRUE(single.carriesDiscId);
    // A release whose answer gives no status gets an empty one.
    EXPECT_EQ(single.status, "");
    ASSERT_EQ(single.tracks.size(), 2u);
    // Without a credit of its own, this track takes the release's artist, while the same track in
    // the set had a feature credit.
    EXPECT_EQ(single.tracks[1].artist, "Orrin Vale");
}

TEST(MusicBrainzAnswer, MissingFieldsAreEmptyAndAReleaseWithoutTheDiscIsLeftOut) {
    const auto releases =
        parsedReleases(fixture("mb_missing_fields.json"), "tvC3missingFields.xyz0000-", 3);
    // The fixture's release that does not hold the disc is dropped, which leaves one.
    ASSERT_EQ(releases.size(), 1u);
    const Release& r = releases[0];
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.artist, "");
    EXPECT_EQ(r.mediumPosition, 1);
    EXPECT_EQ(r.format, "");
    ASSERT_EQ(r.tracks.size(), 3u);
    EXPECT_EQ(r.tracks[0].title, "Only a Title");
    // The title expected here comes from the recording, which the parser uses when the track gives
    // none.
    EXPECT_EQ(r.tracks[1].title, "Title From the Recording");
    EXPECT_EQ(r.tracks[2].title, "");
    // Positions still run 1, 2, 3, and recording IDs are empty where the answer leaves them out.
    for (size_t i = 0; i < r.tracks.size(); ++i) {
        EXPECT_EQ(r.tracks[i].position, static_cast<int>(i) + 1);
        EXPECT_EQ(r.tracks[i].recordingId, "");
    }
}

TEST(MusicBrainzAnswer, AFieldOfTheWrongTypeCountsAsMissing) {
    const auto releases =
        parsedReleases(fixture("mb_wrong_types.json"), "tvD4wrongTypes.xyz000000-", 2);
    ASSERT_EQ(releases.size(), 1u);  // the releases that are no objects are skipped
    const Release& r = releases[0];
    // Each string field of the wrong type reads as empty rather than failing the whole answer.
    EXPECT_EQ(r.id, "");
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.date, "");
    EXPECT_EQ(r.country, "");
    EXPECT_EQ(r.barcode, "");
    EXPECT_EQ(r.status, "");
    EXPECT_EQ(r.artist, "");
    EXPECT_EQ(r.format, "");
    EXPECT_TRUE(r.carriesDiscId);  // only the disc whose id is a string matches
    EXPECT_EQ(r.mediumPosition, 2);
    ASSERT_EQ(r.tracks.size(), 2u);  // the track that is text is skipped
    EXPECT_EQ(r.tracks[0].position, 1);
    EXPECT_EQ(r.tracks[0].title, "From the Recording");
    EXPECT_EQ(r.tracks[0].artist, "");
    EXPECT_EQ(r.tracks[0].isrc, "FRXYZ0100002");  // the first that is text
    EXPECT_EQ(r.tracks[0].recordingId, "");
    EXPECT_EQ(r.tracks[1].position, 3);  // a negative position: its place in the list
    EXPECT_EQ(r.tracks[1].title, "Second");
}

TEST(MusicBrainzAnswer, AnAnswerByTableOfContentsTakesTheFirstCdOfTheDiscsLength) {
    const auto releases =
        parsedReleases(fixture("mb_toc_answer.json"), "tvE5unknownDisc.xyz00000-", 3);
    ASSERT_EQ(releases.size(), 2u);  // the single has no medium of three tracks
    EXPECT_EQ(releases[0].title, "Far Fields");
    EXPECT_EQ(releases[0].mediumPosition, 3);  // not the vinyl, not the CD of four
    EXPECT_EQ(releases[0].mediumCount, 3);
    // The lookup was by table of contents, so no medium held the ID; carriesDiscId stays false and
    // the tracks are left empty.
    EXPECT_FALSE(releases[0].carriesDiscId);
    EXPECT_EQ(releases[0].artist, "Pell Ardent");
    EXPECT_TRUE(releases[0].tracks.empty());
    // A medium not called a CD still serves when the release has nothing else.
    EXPECT_EQ(releases[1].title, "Far Fields (DualDisc)");
    EXPECT_EQ(releases[1].format, "DualDisc");
}

// Medium 1 has five tracks and a disc whose id is empty, and medium 2 has two. With an empty ID to
// look for, no disc counts as found, so the track count picks medium 2 without the disc flag.
TEST(MusicBrainzAnswer, AnEmptyDiscIdMatchesNoDiscWithAnEmptyId) {
    const std::string json =
        R"({"releases": [{"media": [{"discs": [{"id": ""}], "track-count": 5},)"
        R"( {"position": 2, "track-count": 2}]}]})";
    const auto releases = parsedReleases(json, "", 2);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].mediumPosition, 2);
    EXPECT_FALSE(releases[0].carriesDiscId);
}

TEST(MusicBrainzAnswer, RefusesWhatIsNotAnAnswerAndSaysWhy) {
    struct Case {
        const char* name;
        std::string body;
        const char* errorHas;
    };
    const Case cases[] = {
        {"empty", "", "not JSON"},
        {"html page", "<html><body>Bad Gateway</body></html>", "not JSON"},
        {"cut short", fixture("mb_one_release.json").substr(0, 300), "not JSON"},
        {"bad UTF-8", "{\"releases\": [], \"x\": \"\xff\xfe\"}", "not JSON"},
        {"an array", "[1, 2]", "not a JSON object"},
        {"the service's error", fixture("mb_not_found.json"), "Not Found"},
        {"a disc without releases", R"({"id": "x", "title": "A stub", "track-count": 3})",
         "no releases"},
        {"releases of the wrong type", R"({"releases": {"id": "x"}})", "no releases"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector is pre-filled with one release, so the test proves that a refusal clears the
        // output.
        std::vector<Release> releases(1);
        std::string error;
        EXPECT_FALSE(parseMusicBrainzAnswer(c.body, "x", 3, &releases, &error));
        EXPECT_TRUE(releases.empty());
        // Each refusal's message must name its cause, for instance the service's own Not Found
        // text.
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
}

// ---- gnudb

struct QueryCase {
    const char* file;
    size_t matches;
    // first is compared only when matches is nonzero; the 202 case leaves it empty.
    CddbMatch first;
};

TEST(CddbQuery, ReadsOneSeveralOrNoMatchesWithEitherLineEnd) {
    const QueryCase cases[] = {
        {"cddb_query_200.txt",
         1,
         {"rock", "0a0b0c03", "Mira Holt & The Lanterns", "Harbour Lights"}},
        // The lines whose category or ID do not read are left out.
        {"cddb_query_211.txt",
         2,
         {"rock", "0a0b0c03", "Mira Holt & The Lanterns", "Harbour Lights"}},
        {"cddb_query_202.txt", 0, {}},
    };
    for (const QueryCase& c : cases) {
        // Every fixture is parsed with LF and, through withCrlf, with CRLF line ends.
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (crlf ? " CRLF" : " LF"));
            const std::string body = crlf ? withCrlf(fixture(c.file)) : fixture(c.file);
            std::vector<CddbMatch> matches;
            std::string error;
            ASSERT_TRUE(parseCddbQuery(body, &matches, &error)) << error;
            ASSERT_EQ(matches.size(), c.matches);
            if (c.matches > 0) {
                EXPECT_EQ(matches[0].category, c.first.category);
                EXPECT_EQ(matches[0].discId, c.first.discId);
                EXPECT_EQ(matches[0].artist, c.first.artist);
                EXPECT_EQ(matches[0].title, c.first.title);
            }
        }
    }
}

TEST(CddbQuery, ASecondMatchInCapitalsIsReadInLowerCase) {
    // The second line of the 211 list is in capitals, yet its category and ID come back as misc
    // and 0a0b0c04.
    std::vector<CddbMatch> matches;
    ASSERT_TRUE(parseCddbQuery(fixture("cddb_query_211.txt"), &matches));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[1].category, "misc");
    EXPECT_EQ(matches[1].discId, "0a0b0c04");
    EXPECT_EQ(matches[1].artist, "Mira Holt");
    EXPECT_EQ(matches[1].title, "Harbour Lights (Remaster)");
}

TEST(CddbQuery, RefusesErrorsAndAnswersThatDoNotRead) {
    struct Case {
        const char* name;
        std::string body;
        const char* errorHas;
    };
    // Cutting the last two bytes off this list must be refused as ending early.
    const std::string list = fixture("cddb_query_211.txt");
    const Case cases[] = {
        {"server error", fixture("cddb_query_500.txt"), "500 Command syntax error"},
        {"not found", "401 No such CD entry.\n", "401"},
        {"empty", "", "empty"},
        {"no code", "rock 0a0b0c03 A / B\n", "answered"},
        {"a code run on", "2000 rock 0a0b0c03 A / B\n", "answered"},
        {"list cut short", list.substr(0, list.size() - 2), "ends early"},
        {"only the code", "200", "does not read"},
        {"the code and a space", "200 \r\n", "does not read"},
        {"match without an id", "200 rock\n", "does not read"},
        {"match with a bad id", "200 rock 0a0b0c0z A / B\n", "does not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector is pre-filled, so a refusal must also empty it.
        std::vector<CddbMatch> matches(1);
        std::string error;
        EXPECT_FALSE(parseCddbQuery(c.body, &matches, &error));
        EXPECT_TRUE(matches.empty());
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
}

TEST(CddbRead, JoinsContinuedValuesAndDecodesEscapesWithEitherLineEnd) {
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        const std::string body = fixture("cddb_read_continuation.txt");
        CddbRecord record;
        std::string error;
        ASSERT_TRUE(parseCddbRead(crlf ? withCrlf(body) : body, &record, &error)) << error;
        EXPECT_EQ(record.artist, "Mira Holt & The Lanterns");
        EXPECT_EQ(record.album, "Harbour Lights");
        EXPECT_EQ(record.year, "2003");
        EXPECT_EQ(record.genre, "Folk Rock");
        ASSERT_EQ(record.titles.size(), 3u);
        EXPECT_EQ(record.titles[0], "Low Tide");
        EXPECT_EQ(record.titles[1],
                  "Rope & Anchor, a title long enough that the server carries it on to a "
                  "second line of the same key");
        // "\\" split over two lines is one backslash; an unknown escape stays.
        EXPECT_EQ(record.titles[2], "Tabs\tand a back\\slash, a line\nbreak and a \\q kept");
        // trackArtists has one entry per title, and here all three are empty.
        EXPECT_EQ(record.trackArtists, std::vector<std::string>(3));
    }
}

TEST(CddbRead, SplitsTheTitlesOfADiscOfSeveralArtists) {
    CddbRecord record;
    std::string error;
    ASSERT_TRUE(parseCddbRead(fixture("cddb_read_various.txt"), &record, &error)) << error;
    EXPECT_EQ(record.artist, "Various");
    EXPECT_EQ(record.album, "Night Ferry Compilation");
    const std::vector<std::string> titles = {"Low Tide", "Winter Road / Extended",
                                             "Untitled Interlude", "Lanterns"};
    // A title may keep its own " / " once the artist is split off, and a title without an artist
    // gets an empty one.
    const std::vector<std::string> artists = {"Mira Holt", "Orrin Vale", "", "Juna Pike"};
    EXPECT_EQ(record.titles, titles);
    EXPECT_EQ(record.trackArtists, artists);
}

TEST(CddbRead, TellsADiscOfSeveralArtistsFromATitleWithASlash) {
    struct Case {
        const char* name;
        const char* tracks;
        std::vector<std::string> titles;
        std::vector<std::string> artists;
    };
    // Titles are split only when every title present has " / "; one title without it leaves all of
    // them whole. A missing TTITLE1 becomes empty strings at index 1 and does not stop the split.
    const Case cases[] = {
        {"every title has an artist",
         "TTITLE0=A / One\nTTITLE1=B / Two\n",
         {"One", "Two"},
         {"A", "B"}},
        {"one title has a slash",
         "TTITLE0=Song / Reprise\nTTITLE1=Other\n",
         {"Song / Reprise", "Other"},
         {"", ""}},
        {"a title missing",
         "TTITLE0=A / One\nTTITLE2=C / Three\n",
         {"One", "", "Three"},
         {"A", "", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is wrapped in a 210 header, a disc title and the closing "." line that ends
        // the record.
        const std::string body =
            std::string("210 misc 12345678\nDTITLE=Someone / Something\n") + c.tracks + ".\n";
        CddbRecord record;
        ASSERT_TRUE(parseCddbRead(body, &record));
        EXPECT_EQ(record.artist, "Someone");
        EXPECT_EQ(record.titles, c.titles);
        EXPECT_EQ(record.trackArtists, c.artists);
    }
}

TEST(CddbRead, ATitleWithoutSeparatorIsBothArtistAndAlbum) {
    CddbRecord record;
    // With no " / " in DTITLE, artist and album both take the whole value.
    ASSERT_TRUE(parseCddbRead("210 misc 12345678\nDTITLE=Self Titled\nTTITLE0=One\n.\n", &record));
    EXPECT_EQ(record.artist, "Self Titled");
    EXPECT_EQ(record.album, "Self Titled");
}

TEST(CddbRead, KeepsNoTitleBeyondTheLastTrackADiscCanHave) {
    CddbRecord record;
    // TTITLE99 lies past the last index a disc can have, and 4294967297 is 2^32 + 1, which must
    // not wrap to track 1. TTITLEx and TTITLE carry no number. All of these are dropped, leaving
    // titles sized to index 1.
    ASSERT_TRUE(parseCddbRead(
        "210 misc 12345678\nDTITLE=A / B\nTTITLE1=Two\nTTITLE99=Far\nTTITLE4294967297=Huge\n"
        "TTITLEx=No\nTTITLE=None\n.\n",
        &record));
    EXPECT_EQ(record.titles, (std::vector<std::string>{"", "Two"}));
    // trackArtists stays exactly as long as titles even when most entries are dropped.
    EXPECT_EQ(record.trackArtists.size(), record.titles.size());
}

TEST(CddbRead, RefusesErrorsAndRecordsCutShort) {
    struct Case {
        const char* name;
        std::string body;
        const char* errorHas;
    };
    const std::string record = fixture("cddb_read_continuation.txt");
    const Case cases[] = {
        {"no such entry", "401 rock 0a0b0c03 No such CD entry in database.\n", "401"},
        {"a query's answer", fixture("cddb_query_200.txt"), "200"},
        {"empty", "", "empty"},
        {"cut short", record.substr(0, record.size() - 2), "ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CddbRecord parsed;
        // The record is pre-filled with a title, so a refusal must also clear it.
        parsed.titles = {"left over"};
        std::string error;
        EXPECT_FALSE(parseCddbRead(c.body, &parsed, &error));
        EXPECT_TRUE(parsed.titles.empty());
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
}

// ---- Addresses

const std::vector<uint32_t> kAudioLbas = {150,    12767,  40487,  63225,  93410,
                                          118115, 151865, 184340, 215260, 247455};
// These are the published disc's MusicBrainz disc ID and TOC string, used as the expected values
// below.
const char kEnhancedDiscId[] = "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-";
// The string gives the first track, the last track, the audio lead-out, then each track's start.
// 270335 is the data track's 281735 less the 11400-sector gap between sessions.
const char kEnhancedToc[] =
    "1+10+270335+150+12767+40487+63225+93410+118115+151865+184340+215260+247455";

// Ten audio tracks, then a data track in a second session.
DiscToc enhancedToc() {
    // The first audio track starts at 150, after the two-second pregap.
    DiscToc toc;
    for (uint32_t lba : kAudioLbas) {
        toc.tracks.push_back({lba, false});
    }
    toc.tracks.push_back({281735, true});
    // This is the lead-out of the whole disc, past the data track; the audio lead-out 270335 is
    // not stored and must be worked out.
    toc.leadOut = 333801;
    return toc;
}

TEST(ServiceUrls, MusicBrainzTakesTheAudioSessionOfAnEnhancedCd) {
    // The MusicBrainz TOC ends the audio session at 270335, not at the disc's lead-out 333801.
    EXPECT_EQ(musicBrainzToc(enhancedToc()),
              "1 10 270335 150 12767 40487 63225 93410 118115 151865 184340 215260 247455");
    // A data track first lies in the same session and counts.
    DiscToc mixed;
    // With the data track first and none after it, the lead-out 60000 is used as given and all
    // three tracks count.
    mixed.tracks = {{150, true}, {20000, false}, {40000, false}};
    mixed.leadOut = 60000;
    EXPECT_EQ(musicBrainzToc(mixed), "1 3 60000 150 20000 40000");
    // A first track number of 5 shifts the first and last numbers, giving 5 to 7, but leaves the
    // offsets as they are.
    mixed.firstTrackNumber = 5;
    EXPECT_EQ(musicBrainzToc(mixed), "5 7 60000 150 20000 40000");
}

TEST(ServiceUrls, AreBuiltOnTheServerWithOrWithoutItsSlashAndPath) {
    const DiscToc toc = enhancedToc();
    // These are a track count of 10 and three IDs; the count becomes 010 in the file name.
    const AccurateRipIds ids{10, 0x00164419, 0x00b9f6e2, 0x9e11600b};
    const std::string hello = "tonvale+localhost+Tonvale+1.0";
    for (const std::string server :
         {"http://127.0.0.1:8080/mb", "http://127.0.0.1:8080/mb/", "https://example.org"}) {
        SCOPED_TRACE(server);
        // The expected base drops one trailing slash, so both forms of the server give the same
        // address.
        const std::string b = server.back() == '/' ? server.substr(0, server.size() - 1) : server;
        EXPECT_EQ(musicBrainzDiscIdUrl(server, kEnhancedDiscId),
                  b + "/ws/2/discid/" + kEnhancedDiscId +
                      "?inc=artist-credits+recordings+isrcs&fmt=json");
        EXPECT_EQ(musicBrainzTocUrl(server, toc),
                  b + "/ws/2/discid/-?toc=" + kEnhancedToc + "&fmt=json");
        EXPECT_EQ(musicBrainzSubmitUrl(server, kEnhancedDiscId, toc),
                  b + "/cdtoc/attach?id=" + kEnhancedDiscId + "&tracks=10&toc=" + kEnhancedToc);
        // The whole disc, data track and true lead-out included: 333801 / 75 = 4450 s.
        EXPECT_EQ(gnudbQueryUrl(server, toc, hello),
                  b +
                      "/~cddb/cddb.cgi?cmd=cddb+query+9e11600b+11+150+12767+40487+63225+93410+"
                      "118115+151865+184340+215260+247455+281735+4450&hello=" +
                      hello + "&proto=6");
        // The read address takes the category and ID as given, with the same hello and proto=6.
        EXPECT_EQ(gnudbReadUrl(server, "rock", "9e11600b", hello),
                  b + "/~cddb/cddb.cgi?cmd=cddb+read+rock+9e11600b&hello=" + hello + "&proto=6");
        EXPECT_EQ(coverArtFrontUrl(server, "1a2b3c4d-0001-4000-8000-00000000aaaa"),
                  b + "/release/1a2b3c4d-0001-4000-8000-00000000aaaa/front-500");
        // The folders are id1's last three hex digits, last first.
        EXPECT_EQ(accurateRipUrl(server, ids),
                  b + "/accuraterip/9/1/4/dBAR-010-00164419-00b9f6e2-9e11600b.bin");
    }
}

// Only 0 (the plain front image), 250, 500 and 1200 give an address; any other size, such as 300
// or -1, gives an empty one.
TEST(ServiceUrls, CoverArtSizes) {
    const std::string release = "1a2b3c4d-0001-4000-8000-00000000aaaa";
    const struct {
        int size;
        const char* image;
    } cases[] = {{0, "front"},         {250, "front-250"}, {500, "front-500"},
                 {1200, "front-1200"}, {300, nullptr},     {-1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(coverArtFrontUrl("http://127.0.0.1", release, c.size),
                  c.image ? "http://127.0.0.1/release/" + release + "/" + c.image : "");
    }
}

// Each + stays a field separator, while a space becomes %20, ö its UTF-8 bytes %C3%B6, & becomes
// %26 and / becomes %2F.
TEST(ServiceUrls, TheHelloIsPercentEncodedWhereItNeedsIt) {
    EXPECT_EQ(gnudbReadUrl("http://127.0.0.1", "misc", "0a0b0c03", "me+my host+Tön&vale+1.0/x"),
              "http://127.0.0.1/~cddb/cddb.cgi?cmd=cddb+read+misc+0a0b0c03"
              "&hello=me+my%20host+T%C3%B6n%26vale+1.0%2Fx&proto=6");
}

TEST(ServiceUrls, NoAddressFromWhatCouldChangeItsMeaning) {
    const DiscToc toc = enhancedToc();
    // Only a lower-case category of plain letters passes; an empty one, capitals, a space, & or /
    // give no address.
    for (const char* category : {"", "Rock", "ro ck", "rock&cmd=x", "rock/../x"}) {
        SCOPED_TRACE(category);
        EXPECT_EQ(gnudbReadUrl("http://127.0.0.1", category, "0a0b0c03", "u+h+a+1"), "");
    }
    // The disc ID must be exactly eight lower-case hex digits, so a wrong length, capitals, a
    // non-hex letter or a + are all refused.
    for (const char* id : {"", "0A0B0C03", "0a0b0c0", "0a0b0c033", "0a0b0c0g", "0a0b+c03"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(gnudbReadUrl("http://127.0.0.1", "rock", id, "u+h+a+1"), "");
    }
    // An ID that is empty or holds a slash, a space, a query or a percent sign gives no address
    // for any of the three services.
    for (const char* id : {"", "a/b", "a b", "x?inc=y", "%41"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(musicBrainzDiscIdUrl("http://127.0.0.1", id), "");
        EXPECT_EQ(musicBrainzSubmitUrl("http://127.0.0.1", id, toc), "");
        EXPECT_EQ(coverArtFrontUrl("http://127.0.0.1", id), "");
    }
    // A table that does not hold, or no audio to look up.
    DiscToc none;
    // A lead-out of 100 lies before every track start, so the table no longer holds.
    DiscToc backwards = toc;
    backwards.leadOut = 100;
    for (const DiscToc& bad : {none, backwards}) {
        EXPECT_EQ(musicBrainzToc(bad), "");
        EXPECT_EQ(musicBrainzTocUrl("http://127.0.0.1", bad), "");
        EXPECT_EQ(musicBrainzSubmitUrl("http://127.0.0.1", kEnhancedDiscId, bad), "");
        EXPECT_EQ(gnudbQueryUrl("http://127.0.0.1", bad, "u+h+a+1"), "");
    }
    // Default IDs give no AccurateRip address.
    EXPECT_EQ(accurateRipUrl("http://127.0.0.1", AccurateRipIds{}), "");
    // No server, no address.
    EXPECT_EQ(musicBrainzDiscIdUrl("", kEnhancedDiscId), "");
    EXPECT_EQ(gnudbQueryUrl("", toc, "u+h+a+1"), "");
    EXPECT_EQ(accurateRipUrl("", AccurateRipIds{10, 1, 2, 3}), "");
}

}  // namespace
