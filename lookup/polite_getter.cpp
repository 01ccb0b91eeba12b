/*
 * Spaces a service's requests and retries its 503s around another getter. get holds one mutex for
 * a whole call, so calls from any thread run one at a time. Each call starts no sooner than
 * interval_ after the start kept in lastStart_, and waitUntil polls cancelled_ between short
 * sleeps.
 */
#include "polite_getter.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace tonvale::lookup {

using std::chrono::milliseconds;
using tonvale::http::HttpResponse;

namespace {

// How long a wait sleeps before asking `cancelled` again.
constexpr milliseconds kWaitSlice{10};

}  // namespace

// A negative retry count counts as zero.
PoliteGetter::PoliteGetter(tonvale::http::HttpGetter& inner, milliseconds interval,
                           int retriesOn503, std::function<bool()> cancelled)
    : inner_(inner),
      interval_(interval),
      retriesOn503_(std::max(0, retriesOn503)),
      cancelled_(std::move(cancelled)) {}

void PoliteGetter::setRetryWaits(milliseconds unsaid, milliseconds longest) {
    unsaidRetryWait_ = unsaid;
    longestRetryWait_ = longest;
}

bool PoliteGetter::waitUntil(Clock::time_point until) const {
    while (true) {
        if (cancelled_ && cancelled_()) {
            return false;
        }
        const auto now = Clock::now();
        if (now >= until) {
            return true;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kWaitSlice));
    }
}

HttpResponse PoliteGetter::get(const std::string& url) {
    std::lock_guard lock(mutex_);
    Clock::time_point notBefore = lastStart_ ? *lastStart_ + interval_ : Clock::now();
    for (int attempt = 0;; ++attempt) {
        if (!waitUntil(notBefore)) {
            HttpResponse stopped;
            stopped.outcome = HttpResponse::Outcome::Cancelled;
            stopped.problem = "stopped";
            return stopped;
        }
        lastStart_ = Clock::now();
        HttpResponse response = inner_.get(url);
        // With retriesOn503_ at 2, the inner getter is asked at most three times, and the last 503
        // is then returned.
        if (!response.answered() || response.status != 503 || attempt >= retriesOn503_) {
            return response;
        }
        const milliseconds asked = response.retryAfterSecs > 0
                                       ? milliseconds(response.retryAfterSecs * 1000LL)
                                       : unsaidRetryWait_;
        // Retry-After 30 with a 5 s cap waits 5 s, and never less than the interval since the last
        // start.
        notBefore =
            std::max(Clock::now() + std::min(asked, longestRetryWait_), *lastStart_ + interval_);
    }
}

}  // namespace tonvale::lookup
