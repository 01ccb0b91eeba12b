// The answers of the services kept on disk, so that a second run of the same
// disc asks nothing: in the user's cache folder ($XDG_CACHE_HOME/tonvale,
// else ~/.cache/tonvale), one file per URL, each written whole or not at all.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/http/http_getter.h"

namespace tonvale::lookup {

class ResponseCache {
  public:
    // `folder` empty: nothing is kept.
    explicit ResponseCache(std::string folder);
    // "$XDG_CACHE_HOME/tonvale" (absolute only), else "$HOME/.cache/tonvale";
    // empty when neither is known.
    static std::string defaultFolder();

    // The answer kept for `url` (its status and body) if it is younger than
    // the age allowed for its status: a 200 a week, a 404 a day.
    std::optional<tonvale::http::HttpResponse> find(const std::string& url) const;
    // Keeps a 200 or 404 answer; anything else is not kept. A folder that
    // cannot be written is no error: the answer is just not kept.
    void keep(const std::string& url, const tonvale::http::HttpResponse& answer);

    // The file that holds the answer for `url`: a readable part of the URL
    // and a hash of all of it. Empty when nothing is kept.
    std::string fileFor(const std::string& url) const;

  private:
    std::string folder_;
};

// A getter that answers from the cache when it can and keeps what the inner
// getter answers.
class CachingGetter : public tonvale::http::HttpGetter {
  public:
    CachingGetter(tonvale::http::HttpGetter& inner, ResponseCache& cache);
    tonvale::http::HttpResponse get(const std::string& url) override;

  private:
    tonvale::http::HttpGetter& inner_;
    ResponseCache& cache_;
};

}  // namespace tonvale::lookup
