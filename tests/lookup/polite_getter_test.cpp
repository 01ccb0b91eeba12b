// The polite getter: requests spaced by the interval, 503s waited out and
// asked again a bounded number of times, waits ended by a stop.
#include "lookup/polite_getter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "platform/http/http_client.h"
#include "tests/lookup/stand_in_server.h"

using tonvale::http::HttpGetter;
using tonvale::http::HttpResponse;
using tonvale::lookup::PoliteGetter;
using Outcome = HttpResponse::Outcome;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The body "status N" only marks which answer came back. A retryAfterSecs of 0 stands for a
// Retry-After that was not given.
HttpResponse answer(int status, int retryAfterSecs = 0) {
    HttpResponse response;
    response.outcome = Outcome::Answered;
    response.status = status;
    response.body = "status " + std::to_string(status);
    response.retryAfterSecs = retryAfterSecs;
    return response;
}

// Answers from a script (the last answer repeats) and notes when each
// request started.
class ScriptedGetter : public HttpGetter {
  public:
    // The script's front is returned on every get, and it is popped only while more than one
    // answer remains. So the last answer repeats, e.g. a script of one 503 with 2 retries yields
    // three 503s.
    explicit ScriptedGetter(std::deque<HttpResponse> script) : script_(std::move(script)) {}
    HttpResponse get(const std::string&) override {
        // The start is stamped on entry, after any wait the PoliteGetter imposed, so the gaps
        // between stamps measure its spacing.
        starts.push_back(Clock::now());
        HttpResponse next = script_.front();
        if (script_.size() > 1) {
            script_.pop_front();
        }
        return next;
    }
    std::vector<Clock::time_point> starts;

  private:
    std::deque<HttpResponse> script_;
};

TEST(PoliteGetter, SpacesRequestsByTheIntervalFromTheStartOfTheLast) {
    ScriptedGetter inner({answer(200)});
    // The interval is 150 ms. The second request is held until 150 ms after the first one started.
    // The third, sent after a 200 ms sleep, goes at once because the interval counts from the
    // start of the last request.
    PoliteGetter polite(inner, 150ms, 2);
    const auto start = Clock::now();
    EXPECT_TRUE(polite.get("a").ok());
    EXPECT_LT(inner.starts[0] - start, 50ms);  // the first is not held back
    EXPECT_TRUE(polite.get("b").ok());
    std::this_thread::sleep_for(200ms);  // the interval has passed already
    const auto third = Clock::now();
    EXPECT_TRUE(polite.get("c").ok());
    ASSERT_EQ(inner.starts.size(), 3u);
    EXPECT_GE(inner.starts[1] - inner.starts[0], 150ms);
    EXPECT_LT(inner.starts[1] - inner.starts[0], 250ms);
    EXPECT_LT(inner.starts[2] - third, 50ms);
}

struct RetryCase {
    const char* name;
    std::deque<HttpResponse> script;
    int retries;
    int expectedStatus;
    size_t expectedRequests;
    // The smallest gap allowed between consecutive starts: the unsaid-Retry-After wait, the cap,
    // or 0 where only one request is made.
    std::chrono::milliseconds shortestGap;  // between two requests
};

// A 503 is asked again after its Retry-After (capped) or the wait for an
// unsaid one; after the last retry it is the answer. Other answers and
// failures are not retried.
TEST(PoliteGetter, RetriesA503ABoundedNumberOfTimes) {
    // A non-answered outcome whose status is left at its default; the case expects 0.
    HttpResponse timedOut;
    timedOut.outcome = Outcome::TimedOut;
    timedOut.problem = "timed out after 15 s";
    const RetryCase cases[] = {
        {"503 503 200", {answer(503), answer(503), answer(200)}, 2, 200, 3, 80ms},
        {"Retry-After capped", {answer(503, 30), answer(200)}, 2, 200, 2, 120ms},
        {"503 beyond the retries", {answer(503)}, 2, 503, 3, 80ms},
        {"no retries", {answer(503), answer(200)}, 0, 503, 1, 0ms},
        {"404 not retried", {answer(404), answer(200)}, 2, 404, 1, 0ms},
        {"500 not retried", {answer(500), answer(200)}, 2, 500, 1, 0ms},
        {"failure not retried", {timedOut, answer(200)}, 2, 0, 1, 0ms},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGetter inner(c.script);
        PoliteGetter polite(inner, 10ms, c.retries);
        // From the cases, the first argument is the wait for a 503 without Retry-After and the
        // second caps a stated one. So Retry-After 30 waits 120 ms, and the whole call stays under
        // a second.
        polite.setRetryWaits(80ms, 120ms);
        const auto start = Clock::now();
        const HttpResponse response = polite.get("u");
        EXPECT_EQ(response.status, c.expectedStatus);
        EXPECT_EQ(inner.starts.size(), c.expectedRequests);
        for (size_t i = 1; i < inner.starts.size(); ++i) {
            EXPECT_GE(inner.starts[i] - inner.starts[i - 1], c.shortestGap);
        }
        EXPECT_LT(Clock::now() - start, 1s);
    }
}

TEST(PoliteGetter, StopEndsTheWaitAtOnce) {
    // A Retry-After of 5 s would hold the retry far beyond the test. The stop at 150 ms must end
    // the wait, with no second request and a Cancelled outcome.
    ScriptedGetter inner({answer(503, 5), answer(200)});
    std::atomic<bool> stop{false};
    PoliteGetter polite(inner, 10ms, 3, [&] { return stop.load(); });
    std::thread stopper([&] {
        std::this_thread::sleep_for(150ms);
        stop = true;
    });
    const auto start = Clock::now();
    const HttpResponse response = polite.get("u");
    const auto took = Clock::now() - start;
    stopper.join();
    EXPECT_EQ(response.outcome, Outcome::Cancelled);
    EXPECT_EQ(inner.starts.size(), 1u);
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 250ms);
}

TEST(PoliteGetter, StopEndsTheIntervalWait) {
    ScriptedGetter inner({answer(200)});
    std::atomic<bool> stop{false};
    // A 10 s interval and no retries, so the second get waits only for the interval. The stop ends
    // that wait without the inner getter being asked.
    PoliteGetter polite(inner, 10s, 0, [&] { return stop.load(); });
    EXPECT_TRUE(polite.get("a").ok());
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto start = Clock::now();
    EXPECT_EQ(polite.get("b").outcome, Outcome::Cancelled);
    EXPECT_LT(Clock::now() - start, 200ms);
    stopper.join();
    EXPECT_EQ(inner.starts.size(), 1u);
}

// Through the real client: the stand-in's Retry-After is read and obeyed.
TEST(PoliteGetter, WaitsOutTheServicesSlowDownOverHttp) {
    // The route answers in sequence: a 503 with Retry-After 1, a 503 without, then 200. With waits
    // of 100 ms and a cap of 300 ms, the whole call takes at least 400 ms.
    StandInServer server(R"([{"path": "/ws/2/discid/x", "sequence": [
        {"status": 503, "headers": {"Retry-After": "1"}, "body": "slow down"},
        {"status": 503, "body": "slow down"},
        {"body": "{\"id\": \"x\"}"}]}])");
    ASSERT_NE(server.port(), 0);
    // A real HttpClient with its default limits, so the Retry-After header is parsed from the
    // wire.
    tonvale::http::HttpClient client("Tonvale-test/0.1");
    PoliteGetter polite(client, 50ms, 2);
    polite.setRetryWaits(100ms, 300ms);
    const auto start = Clock::now();
    const HttpResponse response = polite.get(server.url("/ws/2/discid/x"));
    EXPECT_TRUE(response.ok()) << response.problem;
    EXPECT_EQ(response.body, "{\"id\": \"x\"}");
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_GE(Clock::now() - start, 400ms);  // 300 ms (capped) + 100 ms
}

}  // namespace
