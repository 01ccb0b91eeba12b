/*
 * Builds request URLs for MusicBrainz, GnuDB, the cover art archive and AccurateRip from a disc's
 * table of contents and IDs. Each builder checks its server and the IDs it puts into the URL, and
 * returns an empty string when any is unusable, so empty means no request. The MusicBrainz TOC
 * string comes from libdiscid and is reused by the TOC lookup and the submit page with '+' between
 * its numbers.
 */
#include "service_urls.h"

#include <discid/discid.h>

#include <memory>

namespace tonvale::lookup {

namespace {

using tonvale::rip::DiscToc;

// CD frames per second; turns the lead-out's frame count into the seconds that end the CDDB query.
constexpr uint32_t kFramesPerSecond = 75;

struct DiscIdDeleter {
    void operator()(DiscId* disc) const { discid_free(disc); }
};

// The server without its trailing slash; empty when there is no server.
std::string base(const std::string& server) {
    if (!server.empty() && server.back() == '/') {
        return server.substr(0, server.size() - 1);
    }
    return server;
}

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <typename Predicate>
bool allOf(const std::string& text, Predicate keep) {
    // Empty text is rejected, so every ID check also refuses a missing ID.
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!keep(c)) {
            return false;
        }
    }
    return true;
}

// A MusicBrainz disc ID: base64 with "._-" for "+/=", 28 characters.
bool isDiscIdText(const std::string& id) {
    return allOf(id, [](char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Lower-case hex digits in groups separated by '-', as a release MBID.
bool isMbidText(const std::string& id) {
    return allOf(id, [](char c) { return isLowerHex(c) || c == '-'; });
}

// Everything but the unreserved characters and '+' (which the CDDB hello
// uses between its fields) as %XX.
std::string percentEncoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
            c == '+') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// The MusicBrainz query and submit page take the TOC's numbers joined by '+' rather than spaces.
std::string plusJoined(std::string toc) {
    for (char& c : toc) {
        if (c == ' ') {
            c = '+';
        }
    }
    return toc;
}

}  // namespace

std::string musicBrainzToc(const DiscToc& toc) {
    if (!toc.isValid()) {
        return {};
    }
    // As the disc ID is computed: the second session of an enhanced CD does
    // not count, and its audio ends before the gap between the sessions.
    size_t end = toc.tracks.size();
    // Trailing data tracks are dropped only on an enhanced CD; a data track elsewhere stays
    // counted.
    if (toc.isEnhanced()) {
        while (end > 0 && toc.tracks[end - 1].data) {
            --end;
        }
    }
    // libdiscid's offset array holds the lead-out in slot 0 and track n's start in slot n. A disc
    // whose first track is 1 with 12 tracks fills slots 0 to 12.
    int offsets[100] = {};
    offsets[0] = static_cast<int>(toc.audioLeadOut());
    for (size_t i = 0; i < end; ++i) {
        offsets[toc.firstTrackNumber + i] = static_cast<int>(toc.tracks[i].lba);
    }
    const int last = toc.firstTrackNumber + static_cast<int>(end) - 1;
    std::unique_ptr<DiscId, DiscIdDeleter> disc(discid_new());
    // A failed allocation, or a TOC that libdiscid refuses, gives an empty TOC, which every caller
    // treats as no request.
    if (!disc || discid_put(disc.get(), toc.firstTrackNumber, last, offsets) == 0) {
        return {};
    }
    const char* text = discid_get_toc_string(disc.get());
    return text != nullptr ? text : "";
}

std::string musicBrainzDiscIdUrl(const std::string& server, const std::string& discId) {
    if (server.empty() || !isDiscIdText(discId)) {
        return {};
    }
    // The disc-ID lookup asks for artist credits, recordings and ISRCs in JSON, with '+' between
    // the inc values.
    return base(server) + "/ws/2/discid/" + discId +
           "?inc=artist-credits+recordings+isrcs&fmt=json";
}

std::string musicBrainzTocUrl(const std::string& server, const DiscToc& toc) {
    const std::string text = musicBrainzToc(toc);
    if (server.empty() || text.empty()) {
        return {};
    }
    // "-" in place of a disc ID asks MusicBrainz to match by the TOC alone.
    return base(server) + "/ws/2/discid/-?toc=" + plusJoined(text) + "&fmt=json";
}

std::string musicBrainzSubmitUrl(const std::string& server, const std::string& discId,
                                 const DiscToc& toc) {
    const std::string text = musicBrainzToc(toc);
    if (server.empty() || !isDiscIdText(discId) || text.empty()) {
        return {};
    }
    // The TOC's second number is the last track's.
    const size_t afterFirst = text.find(' ');
    // For "1 12 267257 ..." the spaces are at 1 and 4, so lastTrack is "12".
    const size_t afterLast = text.find(' ', afterFirst + 1);
    const std::string lastTrack = text.substr(afterFirst + 1, afterLast - afterFirst - 1);
    return base(server) + "/cdtoc/attach?id=" + discId + "&tracks=" + lastTrack +
           "&toc=" + plusJoined(text);
}

std::string gnudbQueryUrl(const std::string& server, const DiscToc& toc, const std::string& hello) {
    if (server.empty() || !toc.isValid()) {
        return {};
    }
    // Every track, data included, as the freedb ID is computed.
    std::string command = "cddb+query+" + tonvale::rip::hex8(tonvale::rip::freedbId(toc)) + "+" +
                          std::to_string(toc.tracks.size());
    for (const tonvale::rip::TocTrack& track : toc.tracks) {
        command += "+" + std::to_string(track.lba);
    }
    // Integer division: 267257 frames give 3563 seconds.
    command += "+" + std::to_string(toc.leadOut / kFramesPerSecond);
    return base(server) + "/~cddb/cddb.cgi?cmd=" + command + "&hello=" + percentEncoded(hello) +
           "&proto=6";
}

std::string gnudbReadUrl(const std::string& server, const std::string& category,
                         const std::string& discId, const std::string& hello) {
    // The category goes into the command unencoded, so only lower-case letters pass. The disc ID
    // must be eight lower-case hex digits.
    const bool categoryOk = allOf(category, [](char c) { return c >= 'a' && c <= 'z'; });
    if (server.empty() || !categoryOk || discId.size() != 8 || !allOf(discId, isLowerHex)) {
        return {};
    }
    return base(server) + "/~cddb/cddb.cgi?cmd=cddb+read+" + category + "+" + discId +
           "&hello=" + percentEncoded(hello) + "&proto=6";
}

std::string coverArtFrontUrl(const std::string& server, const std::string& releaseId, int size) {
    if (server.empty() || !isMbidText(releaseId)) {
        return {};
    }
    std::string image = "front";
    // Only the archive's thumbnail widths are accepted, or 0 for the full image: 500 gives
    // "front-500", 0 gives "front".
    if (size == 250 || size == 500 || size == 1200) {
        image += "-" + std::to_string(size);
    } else if (size != 0) {
        return {};  // the archive has no thumbnail of that width
    }
    return base(server) + "/release/" + releaseId + "/" + image;
}

std::string accurateRipUrl(const std::string& server, const tonvale::rip::AccurateRipIds& ids) {
    if (server.empty() || ids.audioTracks < 1 || ids.audioTracks > 99) {
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string folders;
    // Three folders come from id1's low three hex digits, lowest first: an id1 ending in abc gives
    // "/c/b/a".
    for (int shift : {0, 4, 8}) {
        folders += '/';
        folders += kHex[(ids.id1 >> shift) & 0xF];
    }
    return base(server) + "/accuraterip" + folders + "/" + ids.fileName();
}

}  // namespace tonvale::lookup
