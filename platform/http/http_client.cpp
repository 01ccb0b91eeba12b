/*
 * Runs one HTTP GET at a time over a reused libcurl easy handle driven by a multi handle, so a
 * request is polled in 20 ms slices and can be dropped as soon as the cancel callback says true.
 * get first checks the URL, the remembered unreachable hosts, the cancel callback and the time
 * left, all before any network work. It then sets up the easy handle afresh, runs it, and maps
 * libcurl's result onto an HttpResponse outcome with a one-line problem. Failures to resolve or
 * connect are kept in unreachable_, so later requests to that host or host:port fail at once.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

namespace tonvale::http {

using Outcome = HttpResponse::Outcome;
using std::chrono::milliseconds;

namespace {

// How long one wait for the network may block before `cancelled` is asked
// again: short enough that a stop is felt at once.
constexpr int kPollSliceMs = 20;
// A Retry-After beyond this is taken as this (the polite getter caps it
// further).
constexpr long kLongestRetryAfterSecs = 24 * 3600;

// curl_global_init runs once per process however many clients are made, even when two threads
// construct clients together.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "15 s", "300 ms", "2.5 s".
std::string describeDuration(milliseconds time) {
    const long long ms = time.count();
    // Whole seconds are tested first, so 15000 gives "15 s", 0 gives "0 s", 300 gives "300 ms" and
    // 2500 gives "2.5 s".
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + " s";
    }
    if (ms < 1000) {
        return std::to_string(ms) + " ms";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// "8 MiB", "64 KiB", "1000 bytes".
std::string describeSize(size_t bytes) {
    // 8 << 20 gives "8 MiB", 65536 gives "64 KiB" and 1000 gives "1000 bytes".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
        return std::to_string(bytes >> 20) + " MiB";
    }
    if (bytes >= 1024 && bytes % 1024 == 0) {
        return std::to_string(bytes >> 10) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

// The scheme, host and port of a URL, as libcurl reads it.
struct UrlParts {
    // True once the scheme was read; the host may still be empty.
    bool valid = false;
    std::string scheme;
    std::string host;
    std::string port;
    std::string hostAndPort() const { return host + ":" + port; }
};

// Comes back with valid false when the URL handle cannot be made or libcurl rejects the URL.
UrlParts partsOf(const std::string& url) {
    UrlParts parts;
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return parts;
    }
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto take = [&](CURLUPart part, unsigned flags, std::string* into) {
            char* text = nullptr;
            if (curl_url_get(handle, part, &text, flags) != CURLUE_OK) {
                return false;
            }
            *into = text;
            curl_free(text);
            return true;
        };
        // A URL without a host (file:///x) still has its scheme read.
        parts.valid = take(CURLUPART_SCHEME, 0, &parts.scheme);
        take(CURLUPART_HOST, 0, &parts.host);
        // CURLU_DEFAULT_PORT fills in the scheme's port when none is written, so an https URL
        // without a port gives 443 and the host:port keys agree.
        take(CURLUPART_PORT, CURLU_DEFAULT_PORT, &parts.port);
    }
    curl_url_cleanup(handle);
    return parts;
}

// The body as it arrives, refused as soon as it outgrows the size allowed.
struct BodySink {
    std::string* body;
    size_t maxBytes;
    bool tooLarge = false;
};

size_t appendToBody(char* data, size_t size, size_t count, void* context) {
    auto* sink = static_cast<BodySink*>(context);
    const size_t bytes = size * count;
    // Comparing against the room left avoids overflow in size + bytes; the subtraction cannot wrap
    // because the body never grows past maxBytes. CURL_WRITEFUNC_ERROR makes libcurl end with
    // CURLE_WRITE_ERROR, which get tells apart through tooLarge.
    if (bytes > sink->maxBytes - sink->body->size()) {
        sink->tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    sink->body->append(data, bytes);
    return bytes;
}

// Retry-After: seconds, or an HTTP date. 0 when absent or unreadable.
int retryAfterOf(CURL* easy) {
    curl_header* header = nullptr;
    // Index 0 with request -1 reads the first Retry-After of the last response in a redirect
    // chain.
    if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
        return 0;
    }
    const std::string value = header->value;
    long seconds = 0;
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
        // More than six digits is already past the cap, so stol is never given a number that could
        // overflow; "120" gives 120.
        seconds = value.size() > 6 ? kLongestRetryAfterSecs : std::stol(value);
    } else {
        // An HTTP date becomes the seconds from now; a date already past gives a negative count,
        // which is returned as 0.
        const time_t when = curl_getdate(value.c_str(), nullptr);
        if (when > 0) {
            seconds = static_cast<long>(when - std::time(nullptr));
        }
    }
    if (seconds < 0) {
        return 0;
    }
    return static_cast<int>(seconds > kLongestRetryAfterSecs ? kLongestRetryAfterSecs : seconds);
}

HttpResponse failure(Outcome outcome, std::string problem) {
    HttpResponse response;
    response.outcome = outcome;
    response.problem = std::move(problem);
    return response;
}

// The first line of libcurl's own words for a failure.
std::string oneLine(std::string text) {
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.resize(end);
    }
    return text;
}

}  // namespace

struct HttpClient::Handles {
    // Either handle is null when libcurl cannot make it; get checks both before use.
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    // libcurl's own words for a failure; it lives as long as the handle that
    // may write to it.
    char errorText[CURL_ERROR_SIZE] = "";
    ~Handles() {
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

HttpClient::HttpClient(std::string userAgent, HttpLimits limits, std::function<bool()> cancelled)
    : userAgent_(std::move(userAgent)), limits_(limits), cancelled_(std::move(cancelled)) {
    initialiseCurlOnce();
    handles_ = std::make_unique<Handles>();
}

HttpClient::~HttpClient() = default;

void HttpClient::setDeadline(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
}

// With a 15 s request timeout and 4 s left before the deadline, 4000 ms is allowed.
milliseconds HttpClient::timeAllowed() const {
    milliseconds allowed = limits_.requestTimeout;
    if (deadline_) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(*deadline_ - std::chrono::steady_clock::now());
        allowed = std::min(allowed, left);
    }
    return allowed;
}

HttpResponse HttpClient::get(const std::string& url) {
    const UrlParts target = partsOf(url);
    if (!target.valid) {
        return failure(Outcome::Failed, "not a web address: " + url);
    }
    if (target.scheme != "http" && target.scheme != "https") {
        return failure(Outcome::Failed, "only http and https addresses are asked, not " + url);
    }
    if (target.host.empty()) {
        return failure(Outcome::Failed, "not a web address: " + url);
    }
    // Host-only entries come from resolve failures and host:port entries from connect failures, so
    // both forms are checked.
    if (unreachable_.count(target.host) != 0) {
        return failure(Outcome::Unreachable, "could not resolve host " + target.host);
    }
    if (unreachable_.count(target.hostAndPort()) != 0) {
        return failure(Outcome::Unreachable, "could not connect to " + target.hostAndPort());
    }
    if (cancelled_ && cancelled_()) {
        return failure(Outcome::Cancelled, "stopped");
    }
    const milliseconds allowed = timeAllowed();
    if (allowed.count() <= 0) {
        return failure(Outcome::TimedOut, "the time allowed for lookups ran out");
    }
    CURL* easy = handles_->easy;
    CURLM* multi = handles_->multi;
    if (easy == nullptr || multi == nullptr) {
        return failure(Outcome::Failed, "libcurl could not be started");
    }

    HttpResponse response;
    BodySink sink{&response.body, limits_.maxBodyBytes};
    char* errorText = handles_->errorText;
    errorText[0] = '\0';
    // The connect timeout is cut to the whole allowance, so with 5 s connect and 3 s left,
    // connecting gets 3 s.
    const milliseconds connectAllowed = std::min(limits_.connectTimeout, allowed);

    // Clears every option of the previous request, including its pointer to a sink now gone; the
    // handle's live connections are kept for reuse.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent_.c_str());
    // Timeouts are kept without signals, which would otherwise disturb other threads of the
    // process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl takes -1 as "no limit": a loop must always end.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, std::max(0L, limits_.maxRedirects));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectAllowed.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(allowed.count()));
    // A Content-Length beyond the limit is refused before the body comes.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits_.maxBodyBytes));
    // An empty string offers every encoding libcurl supports and has it decode the body, so
    // appendToBody counts decoded bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendToBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);

    // Driven through the multi interface in short slices, so that a stop
    // ends even a request whose server never answers at once.
    curl_multi_add_handle(multi, easy);
    bool stopped = false;
    int running = 1;
    while (true) {
        // The loop ends when the transfer is done or the multi handle fails; the transfer's own
        // result is then read from the message queue.
        if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) {
            break;
        }
        if (cancelled_ && cancelled_()) {
            stopped = true;
            break;
        }
        // Waits at most kPollSliceMs for activity, so cancelled_ is asked again within about 20
        // ms.
        curl_multi_poll(multi, nullptr, 0, kPollSliceMs, nullptr);
    }
    // Stays CURLE_FAILED_INIT when no DONE message came, and that case then falls through to
    // Failed.
    CURLcode result = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            result = message->data.result;
        }
    }
    // Removing the easy handle lets the next get add it again; its info stays readable below.
    curl_multi_remove_handle(multi, easy);

    if (stopped) {
        return failure(Outcome::Cancelled, "stopped");
    }
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.outcome = Outcome::Answered;
        response.status = static_cast<int>(status);
        // Retry-After is read for both 503 and 429, and 0 means the server did not say.
        if (status == 503 || status == 429) {
            response.retryAfterSecs = retryAfterOf(easy);
        }
        return response;
    }

    const char* lastUrl = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &lastUrl);
    // After redirects, the host that failed may not be the one first asked; the effective URL
    // names it, so that host is the one marked unreachable.
    const UrlParts last = lastUrl != nullptr ? partsOf(lastUrl) : target;
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
            unreachable_.insert(last.host);
            return failure(Outcome::Unreachable, "could not resolve host " + last.host);
        case CURLE_COULDNT_CONNECT:
            unreachable_.insert(last.hostAndPort());
            return failure(Outcome::Unreachable, "could not connect to " + last.hostAndPort());
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connectedAfter = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectedAfter);
            // A connect time of zero means no connection was made. The blame goes to connecting
            // only when the connect limit was the shorter one, for example 5 s within 15 s.
            if (connectedAfter == 0 && connectAllowed < allowed) {
                return failure(Outcome::TimedOut, "could not connect to " + last.hostAndPort() +
                                                      " within " +
                                                      describeDuration(connectAllowed));
            }
            std::string problem = "timed out after " + describeDuration(allowed);
            // An allowance below the request timeout means the deadline cut it short.
            if (allowed < limits_.requestTimeout) {
                problem += ": the time allowed for lookups ran out";
            }
            return failure(Outcome::TimedOut, problem);
        }
        case CURLE_FILESIZE_EXCEEDED:
            return failure(Outcome::TooLarge,
                           "the answer was larger than " + describeSize(limits_.maxBodyBytes));
        case CURLE_WRITE_ERROR:
            // A write error with tooLarge unset has some other cause and falls through to
            // libcurl's own text.
            if (sink.tooLarge) {
                return failure(Outcome::TooLarge,
                               "the answer was larger than " + describeSize(limits_.maxBodyBytes));
            }
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            return failure(Outcome::TooManyRedirects, "too many redirects");
        case CURLE_UNSUPPORTED_PROTOCOL:
            return failure(Outcome::Failed,
                           "refused a redirect to an address that is not http or https");
        default:
            break;
    }
    // libcurl's detailed error buffer is preferred; the generic text for the code is used only
    // when it is empty.
    return failure(Outcome::Failed,
                   oneLine(errorText[0] != '\0' ? errorText : curl_easy_strerror(result)));
}

}  // namespace tonvale::http
