/*
 * Runs one disc lookup as a fixed series of service requests that all write into one shared
 * LookupResult. lookUpDisc builds a DiscLookupRun, which starts the result from the disc's own
 * text and works out the MusicBrainz disc ID when the table of contents is valid. It then asks
 * MusicBrainz by disc ID and then by table of contents, gnudb only when no release was taken and
 * the user did not turn them all down, the cover only after a release is taken, and AccurateRip
 * last. Every request goes through ask(), which checks the cancel callback, so a stop skips every
 * later step. Failures become notes, and each service's outcome becomes a log line.
 */
#include "disc_lookup.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "cddb_answer.h"
#include "platform/tags/image_kind.h"
#include "service_urls.h"

using tonvale::http::HttpGetter;
using tonvale::http::HttpResponse;
using tonvale::rip::DiscToc;

namespace tonvale::lookup {

namespace {

// True when the disc's own text has a disc-level title or performer, or when any track has either
// one. run() uses this to decide whether CD-Text is named as the text source.
bool hasText(const DiscText& text) {
    if (!text.title.empty() || !text.performer.empty()) {
        return true;
    }
    return std::any_of(text.tracks.begin(), text.tracks.end(), [](const TrackText& track) {
        return !track.title.empty() || !track.performer.empty();
    });
}

// Overwrites only with a non-empty value, so an empty field in a service's answer keeps what the
// disc or an earlier service already gave.
void setIfGiven(std::string& field, const std::string& value) {
    if (!value.empty()) {
        field = value;
    }
}

// Why a request gave nothing usable, for a note: what went wrong on the way,
// or the status the service answered with.
std::string whyNot(const HttpResponse& response) {
    // When the server replied, its status is reported even if a body came with it. Otherwise the
    // transport's problem text is used, and "no answer" when that text is empty.
    if (response.answered()) {
        return "the service answered " + std::to_string(response.status);
    }
    return response.problem.empty() ? std::string("no answer") : response.problem;
}

// One lookup of one disc, service after service.
class DiscLookupRun {
  public:
    // Keeps references to toc, options and services, so all three must outlive the run, as they do
    // in lookUpDisc's single call. The result starts as a copy of the disc's own text, and
    // services later overwrite it field by field.
    DiscLookupRun(const DiscToc& toc, const DiscText& discText, const LookupOptions& options,
                  const LookupServices& services)
        : toc_(toc), options_(options), services_(services) {
        result_.text = discText;
        discHasText_ = hasText(discText);
    }

    LookupResult run() {
        // With lookups off or no tracks in the table of contents, no request is made and only the
        // CD-Text source below is decided.
        if (options_.enabled && !toc_.tracks.empty()) {
            // An invalid table of contents leaves discId_ empty, so lookUpMusicBrainz returns at
            // once and gnudb, which works from the table of contents, is asked instead.
            if (std::string error; toc_.isValid(&error)) {
                discId_ = tonvale::rip::musicBrainzId(toc_);
            }
            if (options_.text) {
                lookUpMusicBrainz();
            }
            // gnudb is a fallback. It is skipped when MusicBrainz gave a release, and also when
            // the chooser turned every release down, so that choice keeps the disc's own text.
            if (options_.text && result_.release.id.empty() && !declinedAll_ && !stopped()) {
                lookUpGnudb();
            }
            // A cover needs a MusicBrainz release ID, so it never follows a gnudb match.
            if (!result_.release.id.empty() && options_.cover && !stopped()) {
                fetchCover();
            }
            if (options_.accurateRip && toc_.audioTrackCount() > 0 && !stopped()) {
                fetchAccurateRip();
            }
        }
        // A service that took text has already set textSource. Only otherwise is the disc's own
        // text named as the source, and only if it has any.
        if (result_.textSource.empty() && discHasText_) {
            result_.textSource = "CD-Text";
        }
        // Moves result_ out, so run() is meant to be called once per object.
        return std::move(result_);
    }

  private:
    // Sends one request unless the run was stopped; a stop during it ends
    // the lookup.
    std::optional<HttpResponse> ask(HttpGetter& getter, const std::string& url) {
        // An earlier stop or an empty URL gives nullopt without a note, and callers simply return.
        // The cancel callback is checked again after the request, so a response that arrives as
        // the user stops is dropped and the run is marked cancelled.
        if (stopped() || url.empty()) {
            return std::nullopt;
        }
        HttpResponse response = getter.get(url);
        if (response.outcome == HttpResponse::Outcome::Cancelled ||
            (options_.cancelled && options_.cancelled())) {
            result_.cancelled = true;
            return std::nullopt;
        }
        return response;
    }

    bool stopped() {
        // Latches cancellation into result_.cancelled. Once the callback has said true, later
        // checks return true without calling it again.
        if (!result_.cancelled && options_.cancelled && options_.cancelled()) {
            result_.cancelled = true;
        }
        return result_.cancelled;
    }

    void note(const std::string& line) {
        // Failures go both to the user's notes and to the rip log, while plain outcomes such as
        // "not known" go only to logLines.
        result_.notes.push_back(line);
        result_.logLines.push_back(line);
    }

    // The releases of one MusicBrainz answer; nullopt when it said nothing
    // usable (a note says why), an empty list when it knows no such disc.
    std::optional<std::vector<Release>> askMusicBrainz(const std::string& url) {
        const std::optional<HttpResponse> response = ask(services_.musicBrainz, url);
        if (!response) {
            return std::nullopt;
        }
        // A 404 is how the service says it knows no such disc. It gives an empty list rather than
        // a note, which lets lookUpMusicBrainz fall back to the query by table of contents.
        if (response->answered() && response->status == 404) {
            return std::vector<Release>();
        }
        if (!response->ok()) {
            note("MusicBrainz: " + whyNot(*response));
            return std::nullopt;
        }
        std::vector<Release> releases;
        // The disc ID and the audio track count let the parser pick, within each release, the
        // medium that is this disc.
        if (std::string error; !parseMusicBrainzAnswer(response->body, discId_,
                                                       toc_.audioTrackCount(), &releases, &error)) {
            note("MusicBrainz: the answer did not read (" + error + ")");
            return std::nullopt;
        }
        return releases;
    }

    void lookUpMusicBrainz() {
        // Without a disc ID, MusicBrainz is not asked at all, not even by table of contents.
        if (discId_.empty()) {
            return;
        }
        std::string how = "by disc ID";
        std::optional<std::vector<Release>> releases =
            askMusicBrainz(musicBrainzDiscIdUrl(options_.musicBrainzServer, discId_));
        // A failed request ends the MusicBrainz step with only its note. Only an empty answer
        // moves on to the query by table of contents.
        if (!releases) {
            return;
        }
        if (releases->empty()) {
            how = "by table of contents";
            releases = askMusicBrainz(musicBrainzTocUrl(options_.musicBrainzServer, toc_));
            if (!releases) {
                return;
            }
        }
        // A named release that can be taken ends the step. If it cannot be had, the disc's answer
        // decides as though no release had been named.
        if (!options_.release.empty() && takeGivenRelease(*releases)) {
            return;
        }
        // Reached when both queries found nothing and no named release was taken. The submit URL
        // stays in the result so the user can add the disc.
        if (releases->empty()) {
            result_.submitUrl = musicBrainzSubmitUrl(options_.musicBrainzServer, discId_, toc_);
            result_.logLines.push_back("MusicBrainz: the disc is not known (it can be added at " +
                                       result_.submitUrl + ")");
            return;
        }
        const int chosen = chooseAmong(*releases);
        // A chooser answer of -1, or any index out of range, turns down every release. All of them
        // go to otherReleases, nothing is taken, and declinedAll_ stops gnudb from being asked.
        if (chosen < 0) {
            declinedAll_ = true;
            result_.otherReleases = std::move(*releases);
            result_.logLines.push_back(
                "MusicBrainz: " + std::to_string(result_.otherReleases.size()) +
                " releases carry the disc; none was taken");
            return;
        }
        takeRelease(std::move(*releases), static_cast<size_t>(chosen), how);
    }

    // The release the user named: from the disc's answer when it is there,
    // else asked for by its MBID. False when it cannot be had (a note says
    // why) and the disc's answer decides.
    bool takeGivenRelease(std::vector<Release>& releases) {
        // For example, a named release found at index 2 of 4 is taken without another request, and
        // the other 3 become otherReleases.
        for (size_t i = 0; i < releases.size(); ++i) {
            if (releases[i].id == options_.release) {
                takeRelease(std::move(releases), i, "given with --release");
                return true;
            }
        }
        // The release is not in the disc's answer, so it is fetched directly by its ID. The bare
        // release object is then wrapped as a one-element releases list, which lets the same
        // parser choose its medium.
        const std::string url = options_.musicBrainzServer + "/ws/2/release/" + options_.release +
                                "?inc=artist-credits+recordings+isrcs+discids&fmt=json";
        const std::optional<HttpResponse> response = ask(services_.musicBrainz, url);
        if (!response) {
            return false;
        }
        if (!response->ok()) {
            note("MusicBrainz: the release " + options_.release +
                 " could not be had: " + whyNot(*response));
            return false;
        }
        std::vector<Release> given;
        std::string error;
        if (!parseMusicBrainzAnswer("{\"releases\":[" + response->body + "]}", discId_,
                                    toc_.audioTrackCount(), &given, &error) ||
            given.empty()) {
            // An empty parse means the release has no medium that lists the disc ID or matches the
            // audio track count.
            note("MusicBrainz: the release " + options_.release + " has no medium like this disc");
            return false;
        }
        // The fetched release goes first so that takeRelease can take it at index 0 and keep the
        // disc's answer as otherReleases.
        releases.insert(releases.begin(), std::move(given.front()));
        // The same release may be in the disc's answer as well.
        releases.erase(std::remove_if(releases.begin() + 1, releases.end(),
                                      [&](const Release& r) { return r.id == options_.release; }),
                       releases.end());
        takeRelease(std::move(releases), 0, "given with --release");
        return true;
    }

    // The release a chooser picks, else the first that carries the disc ID,
    // else the first; -1: the user wants none of them.
    int chooseAmong(const std::vector<Release>& releases) {
        // The chooser is asked only when there is a real choice, so a single release is taken
        // without asking. Its answer is range-checked, and any index outside 0 to size-1 counts as
        // turning all of them down.
        if (releases.size() > 1 && options_.chooseRelease) {
            const int chosen = options_.chooseRelease(discId_, releases);
            return chosen >= 0 && static_cast<size_t>(chosen) < releases.size() ? chosen : -1;
        }
        const auto carrying = std::find_if(releases.begin(), releases.end(),
                                           [](const Release& r) { return r.carriesDiscId; });
        // For example, with three releases where only the second lists the disc ID, index 1 is
        // taken. If none lists it, index 0 is taken.
        return carrying == releases.end() ? 0 : static_cast<int>(carrying - releases.begin());
    }

    // Takes the vector by value so the chosen release can be moved out and the rest kept as
    // otherReleases. Release text overwrites the disc's own text only where it is non-empty, and
    // the barcode fills the catalog field.
    void takeRelease(std::vector<Release> releases, size_t chosen, const std::string& how) {
        result_.release = std::move(releases[chosen]);
        releases.erase(releases.begin() + static_cast<std::ptrdiff_t>(chosen));
        result_.otherReleases = std::move(releases);
        result_.how = how;
        result_.textSource = "MusicBrainz";
        const Release& release = result_.release;
        DiscText& text = result_.text;
        setIfGiven(text.title, release.title);
        setIfGiven(text.performer, release.artist);
        setIfGiven(text.date, release.date);
        setIfGiven(text.catalog, release.barcode);
        // The medium's tracks are the disc ID's tracks, from the first.
        text.tracks.resize(std::max(text.tracks.size(), toc_.tracks.size()));
        for (const ReleaseTrack& track : release.tracks) {
            // Positions outside 1 to the table of contents' track count are dropped. For example,
            // position 3 writes text.tracks[2].
            if (track.position < 1 || static_cast<size_t>(track.position) > toc_.tracks.size()) {
                continue;
            }
            TrackText& own = text.tracks[static_cast<size_t>(track.position) - 1];
            setIfGiven(own.title, track.title);
            setIfGiven(own.performer, track.artist);
            setIfGiven(own.isrc, track.isrc);
        }
        std::string line = "MusicBrainz: release " + release.id + " \"" + release.title + "\"";
        if (!release.artist.empty()) {
            line += " by " + release.artist;
        }
        line += " (" + how + ")";
        result_.logLines.push_back(line);
        if (!result_.otherReleases.empty()) {
            result_.logLines.push_back(
                "MusicBrainz: " + std::to_string(result_.otherReleases.size()) +
                " other releases carry the disc");
        }
    }

    void lookUpGnudb() {
        // The greeting sent with both gnudb requests: fixed user and host fields, the program name
        // and options_.version.
        const std::string hello = "anonymous+localhost+Tonvale+" + options_.version;
        const std::optional<HttpResponse> query =
            ask(services_.gnudb, gnudbQueryUrl(options_.gnudbServer, toc_, hello));
        if (!query) {
            return;
        }
        std::vector<CddbMatch> matches;
        std::string error;
        if (!query->ok()) {
            note("gnudb: " + whyNot(*query));
            return;
        }
        if (!parseCddbQuery(query->body, &matches, &error)) {
            note("gnudb: the answer did not read (" + error + ")");
            return;
        }
        if (matches.empty()) {
            result_.logLines.push_back("gnudb: the disc is not known");
            return;
        }
        // Only the first match is read, and any further matches from the query are ignored.
        const CddbMatch& match = matches.front();
        const std::optional<HttpResponse> read =
            ask(services_.gnudb,
                gnudbReadUrl(options_.gnudbServer, match.category, match.discId, hello));
        if (!read) {
            return;
        }
        CddbRecord record;
        if (!read->ok()) {
            note("gnudb: " + whyNot(*read));
            return;
        }
        if (!parseCddbRead(read->body, &record, &error)) {
            note("gnudb: the answer did not read (" + error + ")");
            return;
        }
        DiscText& text = result_.text;
        setIfGiven(text.performer, record.artist);
        setIfGiven(text.title, record.album);
        setIfGiven(text.date, record.year);
        setIfGiven(text.genre, record.genre);
        // CDDB numbers every track of the disc, data tracks included.
        text.tracks.resize(std::max(text.tracks.size(), toc_.tracks.size()));
        // Titles map by index from the first track, and titles beyond the table of contents' track
        // count are ignored. A per-track artist applies only where the record has one at that
        // index.
        for (size_t i = 0; i < record.titles.size() && i < toc_.tracks.size(); ++i) {
            setIfGiven(text.tracks[i].title, record.titles[i]);
            if (i < record.trackArtists.size()) {
                setIfGiven(text.tracks[i].performer, record.trackArtists[i]);
            }
        }
        // gnudb is named as the source once its record reads, even when every field it gave was
        // empty.
        result_.textSource = "gnudb";
        result_.logLines.push_back("gnudb: \"" + record.artist + " / " + record.album + "\" (" +
                                   match.category + " " + match.discId + ")");
    }

    void fetchCover() {
        const std::optional<HttpResponse> response =
            ask(services_.coverArt, coverArtFrontUrl(options_.coverArtServer, result_.release.id));
        if (!response) {
            return;
        }
        // A 404 means the release has no front cover. It is logged rather than noted, because
        // nothing failed.
        if (response->answered() && response->status == 404) {
            result_.logLines.push_back("Cover Art Archive: the release has no front cover");
            return;
        }
        if (!response->ok()) {
            note("Cover Art Archive: " + whyNot(*response));
            return;
        }
        // The body is copied into the picture, and its type is worked out from the bytes
        // themselves. An empty MIME type from mimeTypeOf rejects the answer.
        auto picture = std::make_shared<Id3Picture>();
        picture->data.assign(response->body.begin(), response->body.end());
        const std::string type =
            tonvale::tags::mimeTypeOf(tonvale::tags::imageKindOf(picture->data));
        if (type.empty()) {
            note("Cover Art Archive: the answer is not a JPEG or PNG image");
            return;
        }
        picture->mimeType = type;
        result_.cover = std::move(picture);
        result_.logLines.push_back("Cover Art Archive: front cover, 500 px (" + type + ", " +
                                   std::to_string(response->body.size()) + " bytes)");
    }

    void fetchAccurateRip() {
        AccurateRipAnswer& answer = result_.accurateRip;
        // The URL is stored before the request, so the answer records what was asked even when the
        // request fails.
        answer.url = accurateRipUrl(options_.accurateRipServer, tonvale::rip::accurateRipIds(toc_));
        const std::optional<HttpResponse> response = ask(services_.accurateRip, answer.url);
        // A stop or an empty URL leaves the state NotAsked.
        if (!response) {
            return;
        }
        if (response->answered() && response->status == 404) {
            answer.state = AccurateRipAnswer::State::NotInDatabase;
            result_.logLines.push_back("AccurateRip: the disc is not in the database");
            return;
        }
        // Any answer other than a 404 counts as Unavailable until the body parses, so a failed
        // status or an unreadable body leaves it Unavailable.
        answer.state = AccurateRipAnswer::State::Unavailable;
        if (!response->ok()) {
            note("AccurateRip: " + whyNot(*response));
            return;
        }
        // The AccurateRip answer is binary, so the body string is passed to the parser as raw
        // bytes.
        const auto* bytes = reinterpret_cast<const uint8_t*>(response->body.data());
        if (std::string error; !tonvale::rip::parseAccurateRipResponse(bytes, response->body.size(),
                                                                       &answer.pressings, &error)) {
            note("AccurateRip: the answer did not read (" + error + ")");
            return;
        }
        answer.state = AccurateRipAnswer::State::Found;
        result_.logLines.push_back("AccurateRip: the disc's response, " +
                                   std::to_string(answer.pressings.size()) + " pressing" +
                                   (answer.pressings.size() == 1 ? "" : "s"));
    }

    // References into lookUpDisc's arguments: the run must not outlive that call.
    const DiscToc& toc_;
    const LookupOptions& options_;
    const LookupServices& services_;
    LookupResult result_;
    // Empty when the table of contents is not valid. MusicBrainz is then skipped, and no medium
    // can be matched by ID.
    std::string discId_;
    bool discHasText_ = false;
    bool declinedAll_ = false;  // the user chose none of several releases
};

}  // namespace

// Each call builds a new run, so no state carries over from one lookup to the next.
LookupResult lookUpDisc(const DiscToc& toc, const DiscText& discText, const LookupOptions& options,
                        const LookupServices& services) {
    return DiscLookupRun(toc, discText, options, services).run();
}

}  // namespace tonvale::lookup
