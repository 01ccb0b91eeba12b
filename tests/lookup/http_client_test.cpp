// The libcurl client against the services' stand-in on 127.0.0.1.
#include "platform/http/http_client.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/lookup/stand_in_server.h"

using tonvale::http::HttpClient;
using tonvale::http::HttpLimits;
using tonvale::http::HttpResponse;
using Outcome = HttpResponse::Outcome;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kUserAgent = "Tonvale-test/0.1 ( lookup-tests@example.invalid )";

// A name that fails inside this machine's resolver: its first label is over
// the 63 bytes DNS allows, so no query can be made of it and none is sent
// (a plain ".invalid" name would still be asked of the configured name
// server).
const std::string kUnresolvableHost = std::string(64, 'a') + ".invalid";

const char* kRoutes = R"([
  {"path": "/ok", "body": "{\"id\": \"xyz\", \"title\": \"Ünïcode\"}\n"},
  {"path": "/missing", "status": 404, "body": "{\"error\": \"Not Found\"}"},
  {"path": "/busy", "status": 503, "headers": {"Retry-After": "7"}, "body": "slow down"},
  {"path": "/busy-unsaid", "status": 503, "body": ""},
  {"path": "/busy-garbled", "status": 503, "headers": {"Retry-After": "soon"}},
  {"path": "/moved", "status": 307, "headers": {"Location": "/ok"}},
  {"path": "/moved-absolute", "status": 301,
   "headers": {"Location": "http://127.0.0.1:{port}/ok"}},
  {"path": "/loop", "status": 302, "headers": {"Location": "/loop"}},
  {"path": "/to-file", "status": 302, "headers": {"Location": "file:///etc/hostname"}},
  {"path": "/hang", "hang": true},
  {"path": "/slow", "delay": 0.3, "body": "late"},
  {"path": "/huge", "huge": 67108864},
  {"path": "/huge-declared", "huge": 67108864, "declare_length": true}
])";

HttpLimits quickLimits() {
    HttpLimits limits;
    limits.connectTimeout = 2000ms;
    limits.requestTimeout = 5000ms;
    limits.maxBodyBytes = 1u << 20;
    limits.maxRedirects = 3;
    return limits;
}

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class HttpClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new StandInServer(kRoutes); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(server_->port(), 0); }

    static StandInServer* server_;
};

StandInServer* HttpClientTest::server_ = nullptr;

struct AnswerCase {
    const char* path;
    int status;
    const char* body;
    int retryAfterSecs;
};

// Every status is an answer, its body kept whole; a 503 tells how long to
// wait when it says so in seconds.
TEST_F(HttpClientTest, AnswersKeepStatusBodyAndRetryAfter) {
    const AnswerCase cases[] = {
        {"/ok", 200, "{\"id\": \"xyz\", \"title\": \"Ünïcode\"}\n", 0},
        {"/missing", 404, "{\"error\": \"Not Found\"}", 0},
        {"/nowhere?fmt=json", 404, "{\"error\": \"Not Found\"}", 0},
        {"/busy", 503, "slow down", 7},
        {"/busy-unsaid", 503, "", 0},
        {"/busy-garbled", 503, "", 0},
        {"/moved", 200, "{\"id\": \"xyz\", \"title\": \"Ünïcode\"}\n", 0},
        {"/moved-absolute", 200, "{\"id\": \"xyz\", \"title\": \"Ünïcode\"}\n", 0},
        {"/slow", 200, "late", 0},
    };
    HttpClient client(kUserAgent, quickLimits());
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResponse response = client.get(server_->url(c.path));
        EXPECT_EQ(response.outcome, Outcome::Answered) << response.problem;
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.retryAfterSecs, c.retryAfterSecs);
        EXPECT_EQ(response.problem, "");
    }
}

TEST_F(HttpClientTest, SendsItsUserAgentWithEveryRequestAndRedirect) {
    const size_t before = server_->requests().size();
    HttpClient client(kUserAgent, quickLimits());
    ASSERT_TRUE(client.get(server_->url("/moved?x=1")).ok());
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before], "GET /moved?x=1 " + kUserAgent);
    EXPECT_EQ(requests[before + 1], "GET /ok " + kUserAgent);
}

struct RefusalCase {
    const char* url;  // a path on the stand-in, or a whole address
    Outcome outcome;
    const char* problem;  // a part of the problem line
};

// What does not come to an answer says why in one line, and a body that
// outgrows the limit is dropped as soon as it does, whether its length was
// announced or not.
TEST_F(HttpClientTest, RefusalsSayWhyInOneLine) {
    const RefusalCase cases[] = {
        {"/loop", Outcome::TooManyRedirects, "too many redirects"},
        {"/to-file", Outcome::Failed, "not http or https"},
        {"file:///etc/hostname", Outcome::Failed, "only http and https"},
        {"not a url", Outcome::Failed, "not a web address"},
        {"/huge", Outcome::TooLarge, "the answer was larger than 1 MiB"},
        {"/huge-declared", Outcome::TooLarge, "the answer was larger than 1 MiB"},
    };
    HttpClient client(kUserAgent, quickLimits());
    const long peakBefore = peakResidentKiB();
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string url = c.url[0] == '/' ? server_->url(c.url) : c.url;
        const auto start = Clock::now();
        const HttpResponse response = client.get(url);
        EXPECT_EQ(response.outcome, c.outcome);
        EXPECT_NE(response.problem.find(c.problem), std::string::npos) << response.problem;
        EXPECT_EQ(response.problem.find('\n'), std::string::npos);
        EXPECT_TRUE(response.body.empty());
        EXPECT_LT(Clock::now() - start, 3s);
    }
    // 64 MiB were offered twice; no more than the limit was held.
    EXPECT_LT(peakResidentKiB() - peakBefore, 16 * 1024);
}

TEST_F(HttpClientTest, RedirectLoopIsAskedOnlyUpToTheLimit) {
    const size_t before = server_->requests().size();
    HttpClient client(kUserAgent, quickLimits());
    EXPECT_EQ(client.get(server_->url("/loop")).outcome, Outcome::TooManyRedirects);
    EXPECT_EQ(server_->requests().size() - before, 4u);  // the request and 3 redirects
}

TEST_F(HttpClientTest, ServerThatNeverAnswersTimesOut) {
    HttpLimits limits = quickLimits();
    limits.requestTimeout = 400ms;
    HttpClient client(kUserAgent, limits);
    const auto start = Clock::now();
    const HttpResponse response = client.get(server_->url("/hang"));
    const auto took = Clock::now() - start;
    EXPECT_EQ(response.outcome, Outcome::TimedOut);
    EXPECT_EQ(response.problem, "timed out after 400 ms");
    EXPECT_GE(took, 390ms);
    EXPECT_LT(took, 1500ms);
}

// The deadline of all lookups cuts a request short, and once it has passed
// nothing more is asked.
TEST_F(HttpClientTest, DeadlineCutsRequestsShort) {
    HttpClient client(kUserAgent, quickLimits());
    const auto deadline = Clock::now() + 300ms;
    client.setDeadline(deadline);
    const auto start = Clock::now();
    const HttpResponse cut = client.get(server_->url("/hang"));
    EXPECT_EQ(cut.outcome, Outcome::TimedOut);
    EXPECT_NE(cut.problem.find("the time allowed for lookups ran out"), std::string::npos)
        << cut.problem;
    EXPECT_LT(Clock::now() - start, 1500ms);

    // libcurl's timer may end the cut request a moment before the deadline:
    // the next one is asked once it has surely passed.
    std::this_thread::sleep_until(deadline + 5ms);
    const size_t before = server_->requests().size();
    const HttpResponse after = client.get(server_->url("/ok"));
    EXPECT_EQ(after.outcome, Outcome::TimedOut);
    EXPECT_EQ(after.problem, "the time allowed for lookups ran out");
    EXPECT_EQ(server_->requests().size(), before);
}

struct CancelCase {
    const char* path;
    std::chrono::milliseconds stopAfter;
};

// A stop ends a request at once, whether the server hangs, answers slowly
// or streams a body.
TEST_F(HttpClientTest, StopEndsRequestWithinMoments) {
    const CancelCase cases[] = {{"/hang", 200ms}, {"/slow", 100ms}, {"/hang", 0ms}};
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.path);
        std::atomic<bool> stop{false};
        HttpClient client(kUserAgent, quickLimits(), [&] { return stop.load(); });
        std::atomic<Clock::time_point> stoppedAt{Clock::now()};
        std::thread stopper([&] {
            std::this_thread::sleep_for(c.stopAfter);
            stoppedAt = Clock::now();
            stop = true;
        });
        const HttpResponse response = client.get(server_->url(c.path));
        const auto ended = Clock::now();
        stopper.join();
        EXPECT_EQ(response.outcome, Outcome::Cancelled);
        EXPECT_LT(ended - stoppedAt.load(), 100ms);
    }
}

TEST(HttpClientUnreachable, UnresolvedNameIsUnreachableAndNotAskedAgain) {
    HttpClient client(kUserAgent, quickLimits());
    const std::string url = "http://" + kUnresolvableHost + "/ws/2/discid/x";
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto start = Clock::now();
        const HttpResponse response = client.get(url);
        EXPECT_EQ(response.outcome, Outcome::Unreachable);
        EXPECT_EQ(response.problem, "could not resolve host " + kUnresolvableHost);
        EXPECT_LT(Clock::now() - start, 2s);
    }
}

// Where nothing listened, the same client does not knock again, even once
// something does; a new client (a new run) asks.
TEST(HttpClientUnreachable, HostWhereNothingListenedIsNotAskedAgain) {
    int freedPort = 0;
    {
        StandInServer first("[]");
        freedPort = first.port();
    }
    ASSERT_NE(freedPort, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(freedPort) + "/ok";
    HttpClient client(kUserAgent, quickLimits());
    const HttpResponse refused = client.get(url);
    EXPECT_EQ(refused.outcome, Outcome::Unreachable);
    EXPECT_EQ(refused.problem, "could not connect to 127.0.0.1:" + std::to_string(freedPort));

    StandInServer second(R"([{"path": "/ok", "body": "here"}])", freedPort);
    ASSERT_EQ(second.port(), freedPort);
    EXPECT_EQ(client.get(url).outcome, Outcome::Unreachable);
    EXPECT_TRUE(second.requests().empty());

    HttpClient nextRun(kUserAgent, quickLimits());
    const HttpResponse answered = nextRun.get(url);
    EXPECT_TRUE(answered.ok()) << answered.problem;
    EXPECT_EQ(answered.body, "here");
}

}  // namespace
