// A getter that keeps a service's rules: at most one request per interval
// (MusicBrainz asks for one a second), and a 503 ("slow down") waited out
// and asked again a bounded number of times.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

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

    // The wait after a 503 that did not say how long (a second), and the
    // longest wait a Retry-After gets (5 s).
    void setRetryWaits(std::chrono::milliseconds unsaid, std::chrono::milliseconds longest);

  private:
    using Clock = std::chrono::steady_clock;
    // Sleeps until `until` in short slices; false when `cancelled` ended it.
    bool waitUntil(Clock::time_point until) const;

    tonvale::http::HttpGetter& inner_;
    std::chrono::milliseconds interval_;
    int retriesOn503_;
    std::function<bool()> cancelled_;
    std::chrono::milliseconds unsaidRetryWait_{1000};
    std::chrono::milliseconds longestRetryWait_{5000};
    // One request at a time, spaced from the start of the one before.
    std::mutex mutex_;
    std::optional<Clock::time_point> lastStart_;
};

}  // namespace tonvale::lookup
