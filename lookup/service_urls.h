// The addresses of the services' requests for one disc, from its table of
// contents and IDs. Servers are given without a trailing slash (one is
// dropped) and may carry a path ("http://127.0.0.1:8080/mb").
#pragma once

#include <string>

#include "rip/disc_ids.h"

namespace tonvale::lookup {

// The table of contents as MusicBrainz takes it, of the first session's
// audio: "1 12 267257 150 22767 ..." (first, last, lead-out, offsets).
std::string musicBrainzToc(const tonvale::rip::DiscToc& toc);

std::string musicBrainzDiscIdUrl(const std::string& server, const std::string& discId);
std::string musicBrainzTocUrl(const std::string& server, const tonvale::rip::DiscToc& toc);
// The page where a user adds an unknown disc to MusicBrainz.
std::string musicBrainzSubmitUrl(const std::string& server, const std::string& discId,
                                 const tonvale::rip::DiscToc& toc);

// `hello` is "user+host+app+version" as the CDDB protocol asks.
std::string gnudbQueryUrl(const std::string& server, const tonvale::rip::DiscToc& toc,
                          const std::string& hello);
std::string gnudbReadUrl(const std::string& server, const std::string& category,
                         const std::string& discId, const std::string& hello);

// The front cover's thumbnail `size` pixels wide (250, 500, 1200; 0: the
// full image).
std::string coverArtFrontUrl(const std::string& server, const std::string& releaseId,
                             int size = 500);

// The disc's response file in the AccurateRip database.
std::string accurateRipUrl(const std::string& server, const tonvale::rip::AccurateRipIds& ids);

// Whether `url` is one the lookups may be pointed at: http:// or https://
// followed by a host.
bool isServerUrl(const std::string& url);

}  // namespace tonvale::lookup
