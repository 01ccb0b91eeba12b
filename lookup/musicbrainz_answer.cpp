/*
 * Turns a MusicBrainz JSON answer into Release values, one for each release that has a medium
 * matching the disc. The small readers member, text, integer and array return empty or default
 * values when a field is absent or of another type, so bad JSON loses data instead of throwing.
 * For each release, chooseMedium picks the medium by disc ID and then by track count. trackOf
 * builds each track, with titles and credits falling back from the track to its recording and then
 * to the release.
 */
#include "musicbrainz_answer.h"

#include <nlohmann/json.hpp>

namespace tonvale::lookup {

namespace {

using nlohmann::json;

// Every read checks the type: a field of another type counts as missing.
const json* member(const json& object, const char* key) {
    // A non-object gives null, so callers can look up keys on arrays, strings or null without
    // checking first.
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it != object.end() ? &*it : nullptr;
}

std::string text(const json& object, const char* key) {
    const json* value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A whole number from `minimum` to a million, else `otherwise`.
int integer(const json& object, const char* key, int otherwise, int64_t minimum = 0) {
    constexpr int64_t kMaximum = 1000000;
    const json* value = member(object, key);
    // Floats such as 3.0 fail is_number_integer and take the fallback.
    if (value == nullptr || !value->is_number_integer()) {
        return otherwise;
    }
    // Unsigned and signed values are compared separately, so a huge unsigned value never wraps
    // into range. For example, "position": 0 with a minimum of 1 returns the fallback.
    if (value->is_number_unsigned()) {
        const auto n = value->get<uint64_t>();
        return n >= static_cast<uint64_t>(minimum) && n <= kMaximum ? static_cast<int>(n)
                                                                    : otherwise;
    }
    const auto n = value->get<int64_t>();
    return n >= minimum && n <= kMaximum ? static_cast<int>(n) : otherwise;
}

const json& array(const json& object, const char* key) {
    // A static empty array lets a missing field be looped over with zero passes, and the returned
    // reference stays valid after the call.
    static const json kEmpty = json::array();
    const json* value = member(object, key);
    return value != nullptr && value->is_array() ? *value : kEmpty;
}

// "A feat. B": each credited name followed by its join phrase.
std::string creditName(const json& credits) {
    std::string name;
    if (!credits.is_array()) {
        return name;
    }
    for (const json& credit : credits) {
        std::string part = text(credit, "name");
        // Without a credited-as name, the credit's artist name is used.
        if (part.empty()) {
            const json* artist = member(credit, "artist");
            part = artist != nullptr ? text(*artist, "name") : std::string();
        }
        name += part + text(credit, "joinphrase");
    }
    return name;
}

std::string creditOf(const json& object) {
    const json* credits = member(object, "artist-credit");
    return credits != nullptr ? creditName(*credits) : std::string();
}

bool carriesDisc(const json& medium, const std::string& discId) {
    // With no disc ID, no medium can match by ID, and only the track count is left.
    if (discId.empty()) {
        return false;
    }
    for (const json& disc : array(medium, "discs")) {
        if (text(disc, "id") == discId) {
            return true;
        }
    }
    return false;
}

int trackCount(const json& medium) {
    const json& tracks = array(medium, "tracks");
    // The length of the tracks array is used only when track-count is missing, not an integer, or
    // out of range.
    return integer(medium, "track-count", static_cast<int>(tracks.size()));
}

bool looksLikeCd(const json& medium) {
    const json* format = member(medium, "format");
    // An answer without formats says nothing against the medium.
    return format == nullptr || format->is_null() ||
           text(medium, "format").find("CD") != std::string::npos;
}

// The index of the medium the disc is, else -1; `carries` tells whether it
// lists the disc ID.
int chooseMedium(const json& media, const std::string& discId, int audioTrackCount, bool* carries) {
    for (size_t i = 0; i < media.size(); ++i) {
        // A medium that lists the disc ID always wins, even if its track count differs.
        if (carriesDisc(media[i], discId)) {
            *carries = true;
            return static_cast<int>(i);
        }
    }
    *carries = false;
    // By the track count: a CD first, then any medium (a DualDisc's audio
    // side is not called a CD).
    for (bool cdOnly : {true, false}) {
        // For example, for 12 audio tracks, media [DVD 12, CD 12] give index 1 on the first pass,
        // and [DVD 12, CD 10] give index 0 on the second.
        for (size_t i = 0; i < media.size(); ++i) {
            if (trackCount(media[i]) == audioTrackCount && (!cdOnly || looksLikeCd(media[i]))) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

ReleaseTrack trackOf(const json& track, int index, const std::string& releaseArtist) {
    ReleaseTrack out;
    // A missing or non-positive position falls back to index + 1, so the third track object gets
    // 3.
    out.position = integer(track, "position", index + 1, 1);
    const json* recording = member(track, "recording");
    static const json kNone = json::object();
    const json& rec = recording != nullptr ? *recording : kNone;
    out.title = text(track, "title");
    if (out.title.empty()) {
        out.title = text(rec, "title");
    }
    out.artist = creditOf(track);
    if (out.artist.empty()) {
        out.artist = creditOf(rec);
    }
    if (out.artist.empty()) {
        out.artist = releaseArtist;
    }
    // Only the first string in the recording's ISRC list is kept.
    for (const json& isrc : array(rec, "isrcs")) {
        if (isrc.is_string()) {
            out.isrc = isrc.get<std::string>();
            break;
        }
    }
    out.recordingId = text(rec, "id");
    return out;
}

bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) {
        *error = why;
    }
    return false;
}

}  // namespace

bool parseMusicBrainzAnswer(const std::string& answer, const std::string& discId,
                            int audioTrackCount, std::vector<Release>* releases,
                            std::string* error) {
    releases->clear();
    // Parses without exceptions: a malformed document comes back discarded instead of throwing.
    const json root = json::parse(answer, nullptr, false);
    if (root.is_discarded()) {
        return fail(error, "the answer is not JSON");
    }
    if (!root.is_object()) {
        return fail(error, "the answer is not a JSON object");
    }
    const json* list = member(root, "releases");
    if (list == nullptr || !list->is_array()) {
        // Without a releases array, any error string from the service is passed on in the caller's
        // message.
        const std::string said = text(root, "error");
        return fail(
            error, said.empty() ? "the answer lists no releases" : "the service answered: " + said);
    }
    for (const json& release : *list) {
        // Non-object entries and releases with no matching medium are skipped, so the list may be
        // empty while the call still succeeds.
        if (!release.is_object()) {
            continue;
        }
        const json& media = array(release, "media");
        bool carries = false;
        const int chosen = chooseMedium(media, discId, audioTrackCount, &carries);
        if (chosen < 0) {
            continue;
        }
        const json& medium = media[chosen];
        Release out;
        out.id = text(release, "id");
        out.title = text(release, "title");
        out.artist = creditOf(release);
        out.date = text(release, "date");
        out.country = text(release, "country");
        out.barcode = text(release, "barcode");
        out.status = text(release, "status");
        out.mediumPosition = integer(medium, "position", chosen + 1, 1);
        // Counts every medium of the release, not only CDs.
        out.mediumCount = static_cast<int>(media.size());
        out.format = text(medium, "format");
        out.carriesDiscId = carries;
        const json& tracks = array(medium, "tracks");
        for (size_t i = 0; i < tracks.size(); ++i) {
            // Non-object track entries are skipped, but i still advances, so later fallback
            // positions keep their index.
            if (tracks[i].is_object()) {
                out.tracks.push_back(trackOf(tracks[i], static_cast<int>(i), out.artist));
            }
        }
        releases->push_back(std::move(out));
    }
    return true;
}

}  // namespace tonvale::lookup
