// The disc's lookup as a run makes it: over the network, kind to the
// services and bounded in time, every answer kept in the user's cache.
#pragma once

#include "disc_lookup.h"

namespace tonvale::lookup {

// One HTTP client for the whole lookup (a name that does not resolve is
// asked once), MusicBrainz asked at most once a second, a 503 waited out
// and asked again a few times, at most a minute of requests in all (not
// counting a wait for the user's choice), answers from and into the cache.
// With lookups off nothing is asked.
LookupResult lookUpDiscOnline(const tonvale::rip::DiscToc& toc, const DiscText& discText,
                              const LookupOptions& options);

}  // namespace tonvale::lookup
