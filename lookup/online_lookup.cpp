/*
 * Builds the real network path for a lookup and hands it to lookUpDisc. With lookups off, a getter
 * that never touches the network stands in for every service. Otherwise one HTTP client with one
 * deadline for all requests is shared. MusicBrainz goes through a PoliteGetter given
 * kMusicBrainzInterval, the other services through one given no interval, and both sit behind one
 * response cache.
 */
#include "online_lookup.h"

#include <chrono>
#include <utility>

#include "platform/http/http_client.h"
#include "polite_getter.h"
#include "response_cache.h"

using namespace std::chrono_literals;
using tonvale::http::HttpClient;
using tonvale::http::HttpGetter;
using tonvale::http::HttpResponse;

namespace tonvale::lookup {

namespace {

// One time budget for the whole lookup, not for each request.
constexpr std::chrono::steady_clock::duration kTimeForAllRequests = 60s;
constexpr std::chrono::milliseconds kMusicBrainzInterval = 1000ms;
constexpr int kRetriesOn503 = 3;

// Stands in for the network when lookups are off: it is never asked.
class NoNetwork : public HttpGetter {
  public:
    HttpResponse get(const std::string&) override {
        HttpResponse response;
        response.problem = "lookups are off";
        return response;
    }
};

}  // namespace

LookupResult lookUpDiscOnline(const tonvale::rip::DiscToc& toc, const DiscText& discText,
                              const LookupOptions& options) {
    if (!options.enabled) {
        NoNetwork none;
        return lookUpDisc(toc, discText, options, {none, none, none, none});
    }
    HttpClient client(options.userAgent, {}, options.cancelled);
    auto deadline = std::chrono::steady_clock::now() + kTimeForAllRequests;
    client.setDeadline(deadline);
    ResponseCache cache(ResponseCache::defaultFolder());
    PoliteGetter musicBrainzPolitely(client, kMusicBrainzInterval, kRetriesOn503,
                                     options.cancelled);
    PoliteGetter othersPolitely(client, 0ms, kRetriesOn503, options.cancelled);
    CachingGetter musicBrainz(musicBrainzPolitely, cache);
    CachingGetter others(othersPolitely, cache);

    // The time the user takes to choose a release is not the services'.
    LookupOptions asked = options;
    if (options.chooseRelease) {
        // Takes the user's choosing time out of the budget. It saves the time left, waits for the
        // chooser, then sets the deadline to now plus that remainder. For example, with 40 s left
        // and 25 s spent choosing, 40 s still remain. The captured references stay valid because
        // lookUpDisc runs within this function.
        asked.chooseRelease = [&](const std::string& discId, const std::vector<Release>& releases) {
            const auto left = deadline - std::chrono::steady_clock::now();
            const int chosen = options.chooseRelease(discId, releases);
            deadline = std::chrono::steady_clock::now() + left;
            client.setDeadline(deadline);
            return chosen;
        };
    }
    // Only MusicBrainz uses the getter with an interval; gnudb, the cover and AccurateRip share
    // the other one.
    return lookUpDisc(toc, discText, asked, {musicBrainz, others, others, others});
}

}  // namespace tonvale::lookup
