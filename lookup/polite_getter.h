// A getter that keeps a service's rules: at most one request per interval
// (MusicBrainz asks for one a second), and a 503 ("slow down") waited out
// and asked again a bounded number of times.
#pragma once

#include <chrono>
#include <functional>

#include "platform/http/http_getter.h"

namespace tonvale::lookup {

class PoliteGetter : public tonvale::http::HttpGetter {
  public:
    // `cancelled` ends a wait at once (the answer is then Cancelled).
    PoliteGetter(tonvale::http::HttpGetter& inner, std::chrono::milliseconds interval,
                 int retriesOn503, std::function<bool()> cancelled = {});
    // A 503 waits its Retry-After (at most a few seconds), else a second,
    // before asking again; after the last retry the 503 is the answer.
    tonvale::http::HttpResponse get(const std::string& url) override;
};

}  // namespace tonvale::lookup
