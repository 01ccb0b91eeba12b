// The disc's lookup over getters of the test's own: which service is asked
// in which case, where the text comes from, and that no failure of a
// service is more than a note.
#include "lookup/disc_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lookup/service_urls.h"

using nlohmann::json;
using tonvale::http::HttpGetter;
using tonvale::http::HttpResponse;
using namespace tonvale::lookup;
using namespace tonvale::rip;

namespace {

// The four service roots are only prefixes for the keys of the table getters. No request leaves
// the process, because each service's getter is a TableGetter.
constexpr const char* kMb = "http://127.0.0.1:1/mb";
constexpr const char* kGnudb = "http://127.0.0.1:1/gnudb";
constexpr const char* kCaa = "http://127.0.0.1:1/caa";
constexpr const char* kAr = "http://127.0.0.1:1/ar";
// Three distinct release ids let a test tell which release was taken and which ones ended up in
// otherReleases.
constexpr const char* kReleaseA = "11111111-1111-1111-1111-111111111111";
constexpr const char* kReleaseB = "22222222-2222-2222-2222-222222222222";
constexpr const char* kReleaseC = "33333333-3333-3333-3333-333333333333";

// Answers from a table of URLs (anything else: 404) and keeps every URL
// asked.
class TableGetter : public HttpGetter {
  public:
    // The URL is recorded before onAsk runs and before the table is searched. So asked counts
    // every request, even one answered 404, and a hook that raises a stop fires after the first
    // request is already counted.
    HttpResponse get(const std::string& url) override {
        asked.push_back(url);
        if (onAsk) {
            onAsk();
        }
        const auto found = answers.find(url);
        if (found != answers.end()) {
            return found->second;
        }
        // Any unlisted URL gets a 404. The tests use this as MusicBrainz's answer for a disc it
        // does not know, e.g. the table-of-contents test leaves the disc-id URL unlisted.
        return answer(404, R"({"error": "Not Found"})");
    }

    // Gives an Answered outcome with a status and a body. failure() instead sets another outcome
    // and a problem line, leaving status and body as HttpResponse defaults them.
    static HttpResponse answer(int status, std::string body) {
        HttpResponse response;
        response.outcome = HttpResponse::Outcome::Answered;
        response.status = status;
        response.body = std::move(body);
        return response;
    }
    static HttpResponse failure(HttpResponse::Outcome outcome, std::string problem) {
        HttpResponse response;
        response.outcome = outcome;
        response.problem = std::move(problem);
        return response;
    }

    // Keys must match the URL string exactly, so tests build them with the same URL helpers
    // lookUpDisc is expected to use. A key with another parameter order would fall through to the
    // 404.
    std::map<std::string, HttpResponse> answers;
    std::vector<std::string> asked;
    // Empty by default; when set, it runs on every get before the answer is chosen.
    std::function<void()> onAsk;
};

// Three tracks at LSNs 0, 15000 and 30000 with the lead-out at 45000, so each track spans 15000
// sectors; all three flags are false.
DiscToc threeTracks() {
    return DiscToc::fromLsns({0, 15000, 30000}, {false, false, false}, 45000);
}

// Builds a release whose single CD medium carries discId, with three tracks. For title "Album",
// track 1 is titled "Album song 1" and its recording's ISRC is GBAAA0000001. The country defaults
// to GB unless given.
json releaseJson(const std::string& id, const std::string& title, const std::string& discId,
                 const std::string& country = "GB") {
    json tracks = json::array();
    for (int i = 1; i <= 3; ++i) {
        tracks.push_back({{"position", i},
                          {"number", std::to_string(i)},
                          {"title", title + " song " + std::to_string(i)},
                          {"recording",
                           {{"id", "rec-" + std::to_string(i)},
                            {"title", "x"},
                            {"isrcs", json::array({"GBAAA000000" + std::to_string(i)})}}}});
    }
    // Only the second track (index 1, position 2) gets its own credit, so a test can tell a track
    // performer from the release's "The Band".
    tracks[1]["artist-credit"] = json::array({{{"name", "Guest"}, {"joinphrase", ""}}});
    return {{"id", id},
            {"title", title},
            {"date", "2001-03-05"},
            {"country", country},
            {"barcode", "5012345678900"},
            {"artist-credit", json::array({{{"name", "The Band"}, {"joinphrase", ""}}})},
            {"media", json::array({{{"position", 1},
                                    {"format", "CD"},
                                    {"discs", json::array({{{"id", discId}}})},
                                    {"track-count", 3},
                                    {"tracks", tracks}}})}};
}

class DiscLookupTest : public ::testing::Test {
  protected:
    // The disc's own text has a title, a first-track title and an ISRC on the third track only.
    // This shows which fields survive when another source supplies text, e.g. the gnudb test keeps
    // USOWN0000003.
    DiscLookupTest() {
        options.musicBrainzServer = kMb;
        options.gnudbServer = kGnudb;
        options.coverArtServer = kCaa;
        options.accurateRipServer = kAr;
        options.version = "9.9";
        discText.title = "Disc's Own Title";
        discText.tracks.resize(3);
        discText.tracks[0].title = "Own One";
        discText.tracks[2].isrc = "USOWN0000003";
        // The disc id is computed from the same toc the lookup gets, so URL keys built from it
        // match what lookUpDisc asks for.
        discId = musicBrainzId(toc);
    }

    // Each call runs a whole lookup with the fixture's current toc, text and options. The four
    // getters keep their tables and asked lists between calls in one test, which is why looping
    // tests clear asked first.
    LookupResult lookUp() { return lookUpDisc(toc, discText, options, {mb, gnudb, caa, ar}); }

    // Replaces the disc-id answer with a 200 listing these releases in the given order; the order
    // matters for which release is taken first.
    void discIdAnswers(const std::vector<json>& releases) {
        mb.answers[musicBrainzDiscIdUrl(kMb, discId)] =
            TableGetter::answer(200, json{{"id", discId}, {"releases", releases}}.dump());
    }
    std::string coverUrl(const std::string& release) { return coverArtFrontUrl(kCaa, release); }
    // The gnudb greeting the lookup is expected to build from options.version "9.9". Any other
    // greeting would miss the gnudb keys and get a 404.
    std::string hello() const { return "anonymous+localhost+Tonvale+9.9"; }

    DiscToc toc = threeTracks();
    DiscText discText;
    std::string discId;
    LookupOptions options;
    TableGetter mb, gnudb, caa, ar;
};

TEST_F(DiscLookupTest, AReleaseFoundByDiscIdNamesTheTracksAndBringsItsCoverAndChecksums) {
    discIdAnswers({releaseJson(kReleaseA, "Album", discId)});
    // The test expects this short body to be taken as an image/jpeg cover.
    caa.answers[coverUrl(kReleaseA)] = TableGetter::answer(200, "\xFF\xD8\xFF\xE0jpegdata");
    // One pressing of three tracks, as the database writes it.
    const AccurateRipIds ids = accurateRipIds(toc);
    std::string bin;
    // Appends v lowest byte first; e.g. 0x1002 appends 0x02, 0x10, 0x00, 0x00.
    auto put32 = [&bin](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bin.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    };
    // The record starts with the byte 3, then the three ids from accurateRipIds(toc). After that
    // come three entries of a byte 5 and two 32-bit words. The first word is 0x1000 plus the track
    // index, so the third track reads back as 0x1002.
    bin.push_back(3);
    put32(ids.id1);
    put32(ids.id2);
    put32(ids.freedb);
    for (int i = 0; i < 3; ++i) {
        bin.push_back(5);
        put32(0x1000 + i);
        put32(0);
    }
    ar.answers[accurateRipUrl(kAr, ids)] = TableGetter::answer(200, bin);

    const LookupResult found = lookUp();
    EXPECT_EQ(found.textSource, "MusicBrainz");
    EXPECT_EQ(found.how, "by disc ID");
    EXPECT_EQ(found.release.id, kReleaseA);
    EXPECT_EQ(found.text.title, "Album");
    EXPECT_EQ(found.text.performer, "The Band");
    EXPECT_EQ(found.text.date, "2001-03-05");
    EXPECT_EQ(found.text.catalog, "5012345678900");
    ASSERT_EQ(found.text.tracks.size(), 3u);
    EXPECT_EQ(found.text.tracks[0].title, "Album song 1");
    EXPECT_EQ(found.text.tracks[1].performer, "Guest");
    EXPECT_EQ(found.text.tracks[2].isrc, "GBAAA0000003");
    // A disc-id hit means gnudb is never consulted for text.
    EXPECT_TRUE(gnudb.asked.empty());
    ASSERT_TRUE(found.cover);
    EXPECT_EQ(found.cover->mimeType, "image/jpeg");
    EXPECT_EQ(found.accurateRip.state, AccurateRipAnswer::State::Found);
    ASSERT_EQ(found.accurateRip.pressings.size(), 1u);
    EXPECT_EQ(found.accurateRip.pressings[0].tracks[2].checksum, 0x1002u);
    EXPECT_TRUE(found.notes.empty());
    ASSERT_FALSE(found.logLines.empty());
    EXPECT_NE(found.logLines[0].find(kReleaseA), std::string::npos);
}

// Release A's medium carries another disc id, so "first carrying the disc" skips it to B. A
// chooser answer of 2 picks the third offered release, C. An answer of -1 declines, and then no
// release is taken at all.
TEST_F(DiscLookupTest, OfSeveralReleasesTheFirstCarryingTheDiscIsTakenUnlessOneIsNamedOrChosen) {
    discIdAnswers({releaseJson(kReleaseA, "Other Disc", "someOtherDiscId-----------"),
                   releaseJson(kReleaseB, "First", discId),
                   releaseJson(kReleaseC, "Second", discId, "US")});
    struct Case {
        const char* name;
        std::string release;
        int choice;  // -2: no chooser
        std::string taken;
    } cases[] = {
        {"first carrying the disc ID", "", -2, kReleaseB},
        {"named with --release", kReleaseC, -2, kReleaseC},
        {"chosen by the user", "", 2, kReleaseC},
        {"none chosen", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.release = c.release;
        // The options persist across cases, so a chooser from an earlier case must be dropped
        // before this case sets its own.
        options.chooseRelease = nullptr;
        std::vector<Release> offered;
        if (c.choice != -2) {
            // The lambda captures c and offered by reference and runs inside lookUp. It must
            // receive the disc id and all three releases, including A whose disc does not match.
            options.chooseRelease = [&](const std::string& id, const std::vector<Release>& all) {
                EXPECT_EQ(id, discId);
                offered = all;
                return c.choice;
            };
        }
        // The gnudb getter outlives each case, so its asked list is emptied to check this case
        // alone.
        gnudb.asked.clear();
        const LookupResult found = lookUp();
        EXPECT_EQ(found.release.id, c.taken);
        if (c.taken.empty()) {
            // The user wants none: the disc's own text, and no other service.
            EXPECT_EQ(found.text.title, "Disc's Own Title");
            EXPECT_EQ(found.textSource, "CD-Text");
            EXPECT_EQ(found.otherReleases.size(), 3u);
            EXPECT_TRUE(gnudb.asked.empty());
        } else {
            // When a release is taken, the other two go to otherReleases. When none is taken, all
            // three do.
            EXPECT_EQ(found.otherReleases.size(), 2u);
            for (const Release& other : found.otherReleases) {
                EXPECT_NE(other.id, c.taken);
            }
        }
        if (c.choice != -2) {
            EXPECT_EQ(offered.size(), 3u);
        }
    }
}

TEST_F(DiscLookupTest, AReleaseNamedThatTheDiscAnswerLacksIsAskedForByItsId) {
    discIdAnswers({releaseJson(kReleaseA, "Album", discId)});
    options.release = kReleaseB;
    // This release URL is spelled out by hand rather than built with a helper, so the test pins
    // the exact inc list lookUpDisc must ask for. The named release is taken even though its
    // medium lists "notThisDisc".
    mb.answers[std::string(kMb) + "/ws/2/release/" + kReleaseB +
               "?inc=artist-credits+recordings+isrcs+discids&fmt=json"] =
        TableGetter::answer(200, releaseJson(kReleaseB, "Named", "notThisDisc").dump());
    const LookupResult found = lookUp();
    EXPECT_EQ(found.release.id, kReleaseB);
    EXPECT_EQ(found.how, "given with --release");
    EXPECT_EQ(found.text.title, "Named");
    ASSERT_EQ(found.otherReleases.size(), 1u);
    EXPECT_EQ(found.otherReleases[0].id, kReleaseA);
}

TEST_F(DiscLookupTest, ADiscUnknownByIdIsFoundByItsTableOfContents) {
    // The disc-id URL is unlisted and gets a 404, so the lookup falls back to the
    // table-of-contents search. The release's own disc id "x" does not stop it being taken, and no
    // submit link is made.
    mb.answers[musicBrainzTocUrl(kMb, toc)] = TableGetter::answer(
        200,
        json{{"release-count", 1}, {"releases", {releaseJson(kReleaseA, "Fuzzy", "x")}}}.dump());
    const LookupResult found = lookUp();
    EXPECT_EQ(found.release.id, kReleaseA);
    EXPECT_EQ(found.how, "by table of contents");
    EXPECT_EQ(found.text.tracks[1].title, "Fuzzy song 2");
    EXPECT_TRUE(found.submitUrl.empty());
}

TEST_F(DiscLookupTest, ADiscMusicBrainzDoesNotKnowGetsItsSubmitLinkAndGnudbsText) {
    // The query answer gives the category "rock" and the id "1a2b3c4d" that the read URL must use.
    // DTITLE's "Artist / Album" is expected to split into performer and title, and DYEAR becomes
    // the date.
    gnudb.answers[gnudbQueryUrl(kGnudb, toc, hello())] =
        TableGetter::answer(200, "200 rock 1a2b3c4d Cddb Artist / Cddb Album\r\n");
    gnudb.answers[gnudbReadUrl(kGnudb, "rock", "1a2b3c4d", hello())] = TableGetter::answer(
        200,
        "210 rock 1a2b3c4d\r\nDTITLE=Cddb Artist / Cddb Album\r\nDYEAR=1999\r\nDGENRE=Rock\r\n"
        "TTITLE0=Uno\r\nTTITLE1=Dos\r\nTTITLE2=Tres\r\n.\r\n");
    const LookupResult found = lookUp();
    EXPECT_EQ(found.submitUrl, musicBrainzSubmitUrl(kMb, discId, toc));
    EXPECT_EQ(found.textSource, "gnudb");
    EXPECT_EQ(found.text.performer, "Cddb Artist");
    EXPECT_EQ(found.text.title, "Cddb Album");
    EXPECT_EQ(found.text.date, "1999");
    EXPECT_EQ(found.text.tracks[2].title, "Tres");
    EXPECT_EQ(found.text.tracks[2].isrc, "USOWN0000003");  // the disc's own, kept
    EXPECT_FALSE(found.cover);                             // no release, no cover
    EXPECT_TRUE(caa.asked.empty());
    // The AccurateRip URL is unlisted, and its 404 is reported as NotInDatabase rather than as a
    // failure note.
    EXPECT_EQ(found.accurateRip.state, AccurateRipAnswer::State::NotInDatabase);
}

TEST_F(DiscLookupTest, ADiscKnownNowhereKeepsItsOwnTextAndMakesNothingUp) {
    gnudb.answers[gnudbQueryUrl(kGnudb, toc, hello())] =
        TableGetter::answer(200, "202 No match found\r\n");
    LookupResult found = lookUp();
    EXPECT_EQ(found.textSource, "CD-Text");
    EXPECT_EQ(found.text.title, "Disc's Own Title");
    EXPECT_EQ(found.text.tracks[1].title, "");
    EXPECT_TRUE(found.notes.empty());

    // With no disc text at all, textSource is the empty string rather than "CD-Text".
    discText = {};
    found = lookUp();
    EXPECT_EQ(found.textSource, "");
    EXPECT_EQ(found.text.title, "");
}

TEST_F(DiscLookupTest, EveryFailureOfAServiceIsANoteAndTheOthersAreStillAsked) {
    using Outcome = HttpResponse::Outcome;
    // In each case MusicBrainz and AccurateRip fail in the same way while gnudb misses. Exactly
    // two notes are expected, MusicBrainz first, then AccurateRip.
    struct Case {
        const char* name;
        HttpResponse musicBrainz;
        HttpResponse accurateRip;
        const char* musicBrainzNote;
        const char* accurateRipNote;
    } cases[] = {
        {"unreachable", TableGetter::failure(Outcome::Unreachable, "could not resolve host x"),
         TableGetter::failure(Outcome::Unreachable, "could not resolve host y"),
         "MusicBrainz: could not resolve host x", "AccurateRip: could not resolve host y"},
        {"timed out", TableGetter::failure(Outcome::TimedOut, "timed out after 15 s"),
         TableGetter::failure(Outcome::TooLarge, "the answer was larger than 8 MiB"),
         "MusicBrainz: timed out after 15 s", "AccurateRip: the answer was larger than 8 MiB"},
        {"garbage", TableGetter::answer(200, "{\"releases\": [tru"),
         TableGetter::answer(200, "\x01\x02"), "MusicBrainz: the answer did not read",
         "AccurateRip: the answer did not read"},
        {"server error", TableGetter::answer(503, "busy"), TableGetter::answer(500, ""),
         "MusicBrainz: the service answered 503", "AccurateRip: the service answered 500"},
    };
    gnudb.answers[gnudbQueryUrl(kGnudb, toc, hello())] =
        TableGetter::answer(200, "202 No match found\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mb.answers[musicBrainzDiscIdUrl(kMb, discId)] = c.musicBrainz;
        ar.answers[accurateRipUrl(kAr, accurateRipIds(toc))] = c.accurateRip;
        gnudb.asked.clear();
        const LookupResult found = lookUp();
        ASSERT_EQ(found.notes.size(), 2u);
        // rfind with position 0 can only match at the start, so it returns 0 exactly when the note
        // begins with the expected text; extra detail after it is allowed.
        EXPECT_EQ(found.notes[0].rfind(c.musicBrainzNote, 0), 0u) << found.notes[0];
        EXPECT_EQ(found.notes[1].rfind(c.accurateRipNote, 0), 0u) << found.notes[1];
        // A failed MusicBrainz still leads to one gnudb query, yet no submit link is made, unlike
        // after a 404.
        EXPECT_EQ(gnudb.asked.size(), 1u);  // asked as for an unknown disc
        EXPECT_EQ(found.text.title, "Disc's Own Title");
        EXPECT_EQ(found.accurateRip.state, AccurateRipAnswer::State::Unavailable);
        EXPECT_TRUE(found.submitUrl.empty());  // MusicBrainz did not say it is unknown
    }
}

// A cover body that is not a picture gives no cover and one note. With options.cover off, the
// cover service is not asked at all.
TEST_F(DiscLookupTest, ACoverThatIsNoPictureIsANote) {
    discIdAnswers({releaseJson(kReleaseA, "Album", discId)});
    caa.answers[coverUrl(kReleaseA)] = TableGetter::answer(200, "<html>not a picture</html>");
    LookupResult found = lookUp();
    EXPECT_FALSE(found.cover);
    ASSERT_EQ(found.notes.size(), 1u);
    EXPECT_EQ(found.notes[0], "Cover Art Archive: the answer is not a JPEG or PNG image");

    options.cover = false;
    caa.asked.clear();
    found = lookUp();
    EXPECT_TRUE(caa.asked.empty());
}

TEST_F(DiscLookupTest, AStopDuringALookupAsksNothingMore) {
    bool stop = false;
    options.cancelled = [&stop] { return stop; };
    // The stop is raised as a side effect of the first MusicBrainz request. The lookup must check
    // cancelled before each later request, so nothing further is asked and the disc's own title
    // remains.
    mb.onAsk = [&stop] { stop = true; };
    const LookupResult found = lookUp();
    EXPECT_TRUE(found.cancelled);
    EXPECT_EQ(mb.asked.size(), 1u);
    EXPECT_TRUE(gnudb.asked.empty());
    EXPECT_TRUE(ar.asked.empty());
    EXPECT_EQ(found.text.title, "Disc's Own Title");
}

TEST_F(DiscLookupTest, WithLookupsOffNothingIsAsked) {
    // With lookups disabled, no getter is touched, no log lines are written, and AccurateRip
    // reports NotAsked rather than Unavailable.
    options.enabled = false;
    const LookupResult found = lookUp();
    EXPECT_TRUE(mb.asked.empty() && gnudb.asked.empty() && caa.asked.empty() && ar.asked.empty());
    EXPECT_EQ(found.textSource, "CD-Text");
    EXPECT_TRUE(found.logLines.empty());
    EXPECT_EQ(found.accurateRip.state, AccurateRipAnswer::State::NotAsked);
}

}  // namespace
