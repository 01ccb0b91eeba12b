// What a lookup needs of the network: one GET and what came of it. The
// libcurl client (http_client.h) is the product's; tests hand the lookups
// their own getter.
#pragma once

#include <string>

namespace tonvale::http {

struct HttpResponse {
    enum class Outcome {
        Answered,          // a status line came, whatever its status
        Unreachable,       // the name did not resolve or nothing listens there
        TimedOut,          // no whole answer within the time allowed
        TooLarge,          // the body outgrew the size allowed
        TooManyRedirects,  // a loop, or more redirects than allowed
        Cancelled,         // the run was stopped while it went on
        Failed,            // anything else (TLS, a broken connection, ...)
    };
    Outcome outcome = Outcome::Failed;
    int status = 0;  // when Answered: 200, 404, 503, ...
    std::string body;
    // Seconds a 503 asks to wait (its Retry-After header); 0: it did not say.
    int retryAfterSecs = 0;
    // One line for the user when the request did not come to an answer:
    // "timed out after 10 s", "could not resolve host musicbrainz.org".
    std::string problem;

    bool answered() const { return outcome == Outcome::Answered; }
    bool ok() const { return answered() && status == 200; }
};

class HttpGetter {
  public:
    virtual ~HttpGetter() = default;
    // Follows redirects; the body of an answer other than 200 is kept too.
    virtual HttpResponse get(const std::string& url) = 0;
};

}  // namespace tonvale::http
