// HTTP GET over libcurl for the lookups of a run: TLS, redirects, time and
// size limits, a User-Agent on every request, and an end at once when the
// run is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "http_getter.h"

namespace tonvale::http {

struct HttpLimits {
    std::chrono::milliseconds connectTimeout{5000};
    // One request, its redirects included.
    std::chrono::milliseconds requestTimeout{15000};
    size_t maxBodyBytes = 8u << 20;
    long maxRedirects = 5;
};

class HttpClient : public HttpGetter {
  public:
    // `userAgent` goes with every request. `cancelled`, asked often while a
    // request runs, ends it at once when it says true (Outcome::Cancelled).
    explicit HttpClient(std::string userAgent, HttpLimits limits = {},
                        std::function<bool()> cancelled = {});
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // No request runs past `deadline` (the time allowed for all lookups of
    // a run): one that would is cut short as TimedOut.
    void setDeadline(std::chrono::steady_clock::time_point deadline);

    // A host whose name did not resolve is not asked again by this client:
    // later requests to it are Unreachable at once. So is a host and port
    // where nothing listened. One request at a time: a client is not shared
    // between threads.
    HttpResponse get(const std::string& url) override;

  private:
    struct Handles;
    // The time one request may take: the request timeout, cut by the
    // deadline. Zero or less: the deadline has passed.
    std::chrono::milliseconds timeAllowed() const;

    std::string userAgent_;
    HttpLimits limits_;
    std::function<bool()> cancelled_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    // "host" whose name did not resolve, "host:port" where nothing listened.
    std::set<std::string> unreachable_;
    std::unique_ptr<Handles> handles_;
};

}  // namespace tonvale::http
