// Asks the network what a disc is: MusicBrainz by disc ID, then by table of
// contents; gnudb when MusicBrainz knows nothing; the Cover Art Archive for
// the release taken; the AccurateRip database for the disc's checksums.
// Text comes, in order, from the release the user named, MusicBrainz, gnudb,
// the disc's CD-Text, else nowhere: nothing is made up. A service that is
// down, slow or talks nonsense gives a one-line note and the rip goes on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "musicbrainz_answer.h"
#include "platform/cdrom/disc_text.h"
#include "platform/http/http_getter.h"
#include "platform/tags/id3_tags.h"
#include "rip/accuraterip_response.h"
#include "rip/disc_ids.h"

namespace tonvale::lookup {

inline constexpr const char* kDefaultMusicBrainzServer = "https://musicbrainz.org";
inline constexpr const char* kDefaultGnudbServer = "https://gnudb.gnudb.org";
inline constexpr const char* kDefaultCoverArtServer = "https://coverartarchive.org";
inline constexpr const char* kDefaultAccurateRipServer = "http://www.accuraterip.com";

// Picks one of several releases that carry the disc: an index into
// `releases`, or -1 for none of them (the disc's own text is kept). Called
// on the thread that looks the disc up.
using ReleaseChooser =
    std::function<int(const std::string& discId, const std::vector<Release>& releases)>;

struct LookupOptions {
    bool enabled = true;  // false: no request at all
    // A release MBID the user named: taken when the disc's answer has it.
    std::string release;
    // Whether to ask MusicBrainz and gnudb for the disc's text (not when
    // only its AccurateRip response is wanted).
    bool text = true;
    bool cover = true;  // the front cover, embedded and written beside the files
    // Whether to fetch the disc's AccurateRip response (not when the user
    // gave a response file).
    bool accurateRip = true;
    std::string musicBrainzServer = kDefaultMusicBrainzServer;
    std::string gnudbServer = kDefaultGnudbServer;
    std::string coverArtServer = kDefaultCoverArtServer;
    std::string accurateRipServer = kDefaultAccurateRipServer;
    // None: the first release that carries the disc ID (else the first).
    ReleaseChooser chooseRelease;
    // Asked while a lookup runs: true ends it at once (Stop, Ctrl+C).
    std::function<bool()> cancelled;
    // Sent with every request: "Tonvale/0.2.1 ( https://... )", the
    // program, its version and where to reach its makers; and the version
    // alone, for gnudb's greeting.
    std::string userAgent = "Tonvale";
    std::string version;
};

struct AccurateRipAnswer {
    enum class State { NotAsked, Found, NotInDatabase, Unavailable };
    State state = State::NotAsked;
    std::vector<tonvale::rip::AccurateRipPressing> pressings;  // when Found
    std::string url;

    bool found() const { return state == State::Found; }
};

struct LookupResult {
    // The text the files get: the disc's own where no service gave any.
    DiscText text;
    // "MusicBrainz", "gnudb", "CD-Text" or "" (none): where `text` came from.
    std::string textSource;
    // "by disc ID", "by table of contents", "given with --release": how the
    // MusicBrainz release was found.
    std::string how;
    Release release;                     // the one taken (empty id: none)
    std::vector<Release> otherReleases;  // the rest that carry the disc
    // When MusicBrainz does not know the disc: where to add it.
    std::string submitUrl;
    std::shared_ptr<const Id3Picture> cover;  // the release's front cover
    AccurateRipAnswer accurateRip;
    // One line each for the user: a service that did not answer.
    std::vector<std::string> notes;
    // For the rip log: which service answered what.
    std::vector<std::string> logLines;
    bool cancelled = false;  // the run was stopped during the lookup
};

// The getters a lookup asks each service through (any may be the same).
struct LookupServices {
    tonvale::http::HttpGetter& musicBrainz;
    tonvale::http::HttpGetter& gnudb;
    tonvale::http::HttpGetter& coverArt;
    tonvale::http::HttpGetter& accurateRip;
};

// Looks up the disc of `toc`, whose own text (UTF-8) is `discText`, as
// `options` say. With lookups off it only tells where the disc's own text
// came from.
LookupResult lookUpDisc(const tonvale::rip::DiscToc& toc, const DiscText& discText,
                        const LookupOptions& options, const LookupServices& services);

}  // namespace tonvale::lookup
