// The response cache: answers kept whole in files, found again while young
// enough, anything damaged asked again, an unusable folder no error.
#include "lookup/response_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/http/http_client.h"
#include "tests/lookup/stand_in_server.h"

using tonvale::http::HttpClient;
using tonvale::http::HttpResponse;
using tonvale::lookup::CachingGetter;
using tonvale::lookup::ResponseCache;

namespace {

const char* kRoutes = R"([
  {"path": "/ws/2/discid/known", "body": "{\"id\": \"known\"}"},
  {"path": "/ws/2/discid/unknown", "status": 404, "body": "{\"error\": \"Not Found\"}"},
  {"path": "/ws/2/discid/broken", "status": 500, "body": "oops"},
  {"path": "/ws/2/discid/busy", "status": 503, "body": "slow down"},
  {"path": "/empty", "body": ""}
])";

// Reads unformatted and in binary, so a file holding zero bytes or lacking a final newline comes
// back exactly as written. A missing file gives an empty string.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so a damaged text shorter than the old file leaves no tail of it behind.
void writeWhole(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets both access and modification time to `age` hours before now; a negative age dates the file
// in the future. For example, 25 h puts it 90000 s back.
void ageFile(const std::string& path, std::chrono::hours age) {
    const time_t then = std::time(nullptr) - static_cast<time_t>(age.count() * 3600);
    utimbuf times{then, then};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class ResponseCacheTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new StandInServer(kRoutes); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(server_->port(), 0); }

    // How many requests reached the stand-in while `action` ran.
    static size_t requestsDuring(const std::function<void()>& action) {
        // The log only grows, so the count before and after gives the requests made while `action`
        // ran.
        const size_t before = server_->requests().size();
        action();
        return server_->requests().size() - before;
    }

    static StandInServer* server_;
    ScratchDir scratch_;
    HttpClient client_{"Tonvale-test/0.1"};
};

StandInServer* ResponseCacheTest::server_ = nullptr;

struct KeepCase {
    const char* path;
    int status;
    size_t secondRunRequests;  // 0: answered from the cache
};

// A 200 and a 404 are kept and the second run asks nothing; an error of the
// service is asked again. Two addresses that differ only in the query are
// two answers.
TEST_F(ResponseCacheTest, SecondRunAsksOnlyWhatWasNotKept) {
    // Each case is fetched twice with a fresh CachingGetter over the same cache, so a second run
    // that sends nothing shows the answer came from the file. The xml address still costs one
    // request after the json one was kept, which proves the query is part of the key.
    const KeepCase cases[] = {
        {"/ws/2/discid/known?fmt=json", 200, 0},   {"/ws/2/discid/known?fmt=xml", 200, 0},
        {"/ws/2/discid/unknown?fmt=json", 404, 0}, {"/empty", 200, 0},
        {"/ws/2/discid/broken?fmt=json", 500, 1},  {"/ws/2/discid/busy?fmt=json", 503, 1},
    };
    ResponseCache cache(scratch_.file("cache"));
    for (const KeepCase& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = server_->url(c.path);
        HttpResponse first;
        EXPECT_EQ(requestsDuring([&] { first = CachingGetter(client_, cache).get(url); }), 1u);
        EXPECT_EQ(first.status, c.status);
        HttpResponse second;
        EXPECT_EQ(requestsDuring([&] { second = CachingGetter(client_, cache).get(url); }),
                  c.secondRunRequests);
        // A kept 404 or 500 comes back as an answered response with its status, not as a failure.
        EXPECT_EQ(second.outcome, HttpResponse::Outcome::Answered);
        EXPECT_EQ(second.status, first.status);
        EXPECT_EQ(second.body, first.body);
    }
}

// Only the cache is used here, with no getter, so the address serves purely as a key.
TEST_F(ResponseCacheTest, FailuresAreNotKept) {
    ResponseCache cache(scratch_.file("cache"));
    HttpResponse timedOut;
    timedOut.outcome = HttpResponse::Outcome::TimedOut;
    timedOut.status = 200;  // never trusted without an answer
    cache.keep("http://127.0.0.1:1/x", timedOut);
    EXPECT_FALSE(cache.find("http://127.0.0.1:1/x"));
    // Checks that no file was written at all, not only that find refuses one.
    EXPECT_FALSE(std::filesystem::exists(cache.fileFor("http://127.0.0.1:1/x")));
}

struct DamageCase {
    const char* name;
    std::function<std::string(const std::string&)> damage;
};

// A file cut short, grown, of another format or holding another address's
// answer is no answer: the service is asked again and the file rewritten.
TEST_F(ResponseCacheTest, DamagedFileIsAskedAgain) {
    // Each damage is applied to the same good text `whole`. find must then refuse it, the getter
    // must ask once, and the file must be rewritten to `whole`. "header only" keeps the text up to
    // the first '{', where the body starts. "another format" swaps the first line for another
    // header.
    const DamageCase cases[] = {
        {"empty", [](const std::string&) { return std::string(); }},
        {"cut short", [](const std::string& t) { return t.substr(0, t.size() - 3); }},
        {"header only", [](const std::string& t) { return t.substr(0, t.find('{')); }},
        {"grown", [](const std::string& t) { return t + "tail"; }},
        {"garbage",
         [](const std::string&) {
             return std::string(
                 "\x7f"
                 "ELF\0\0\1",
                 7);
         }},
        {"another format",
         [](const std::string& t) { return "tonvale-answer 9" + t.substr(t.find('\n')); }},
        {"another address",
         [](const std::string& t) {
             std::string other = t;
             // Same length as the original, so only a check of the content can refuse this file,
             // not a check of its size.
             other.replace(other.find("known"), 5, "KNOWN");
             return other;
         }},
        {"status never kept",
         [](const std::string& t) {
             std::string other = t;
             // Rewrites the status, which stands at the start of a line followed by a space, as
             // -200, a value no answer has.
             other.replace(other.find("\n200 "), 5, "\n-200 ");
             return other;
         }},
        {"length beyond reason",
         [](const std::string& t) {
             std::string other = t;
             // Sets the stored body length far beyond the file's size; the file must read as no
             // answer.
             other.replace(other.find(" 15\n"), 4, " 999999999999\n");
             return other;
         }},
    };
    ResponseCache cache(scratch_.file("cache"));
    const std::string url = server_->url("/ws/2/discid/known");
    ASSERT_TRUE(CachingGetter(client_, cache).get(url).ok());
    const std::string file = cache.fileFor(url);
    const std::string whole = readWhole(file);
    // The body {"id": "known"} is 15 bytes, and its length appears in the file as " 15\n", which
    // the last damage case edits. The whole text is printed if that form is not found.
    ASSERT_NE(whole.find(" 15\n"), std::string::npos) << whole;
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeWhole(file, c.damage(whole));
        // find alone refuses the damaged file, before any request is made.
        EXPECT_FALSE(cache.find(url));
        HttpResponse again;
        EXPECT_EQ(requestsDuring([&] { again = CachingGetter(client_, cache).get(url); }), 1u);
        EXPECT_EQ(again.body, "{\"id\": \"known\"}");
        // The refetch replaced the damaged file outright; nothing was appended to it.
        EXPECT_EQ(readWhole(file), whole);
    }
}

struct AgeCase {
    const char* path;
    std::chrono::hours age;
    bool found;
};

TEST_F(ResponseCacheTest, AnswersAgeByTheirStatus) {
    using std::chrono::hours;
    // A 200 is found at 6 days and lost at 8, and a 404 is found at 20 h and lost at 25 h, so each
    // status has its own limit. A file dated 48 h ahead is refused rather than taken as fresh.
    const AgeCase cases[] = {
        {"/ws/2/discid/known", hours(6 * 24), true}, {"/ws/2/discid/known", hours(8 * 24), false},
        {"/ws/2/discid/unknown", hours(20), true},   {"/ws/2/discid/unknown", hours(25), false},
        {"/ws/2/discid/known", hours(-48), false},  // written by a clock far ahead
    };
    ResponseCache cache(scratch_.file("cache"));
    for (const AgeCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.age.count()) + " h");
        const std::string url = server_->url(c.path);
        // Fetching first makes sure the file exists. If the previous case left it too old, it is
        // refetched and rewritten here before it is aged.
        CachingGetter(client_, cache).get(url);
        ageFile(cache.fileFor(url), c.age);
        EXPECT_EQ(cache.find(url).has_value(), c.found);
    }
}

// A cache folder that cannot be made or written keeps nothing and says
// nothing: the answers still come.
TEST_F(ResponseCacheTest, UnwritableFolderIsNoError) {
    // A regular file stands where the folder `blocked` needs must be made, and `none` has an empty
    // folder name.
    const std::string inTheWay = scratch_.file("cache");
    writeWhole(inTheWay, "not a folder");
    ResponseCache blocked(inTheWay + "/tonvale");
    ResponseCache none("");
    for (ResponseCache* cache : {&blocked, &none}) {
        const std::string url = server_->url("/ws/2/discid/known");
        for (int run = 0; run < 2; ++run) {
            HttpResponse response;
            EXPECT_EQ(requestsDuring([&] { response = CachingGetter(client_, *cache).get(url); }),
                      1u);
            EXPECT_TRUE(response.ok());
        }
    }
    // The failed attempt to make the folder left the file in the way untouched.
    EXPECT_EQ(readWhole(inTheWay), "not a folder");
}

// Sets an environment variable (or unsets it: nullopt) for one scope.
class ScopedEnv {
  public:
    // Copies the old value before changing it, since setenv can overwrite the string getenv
    // returned. name_ keeps the caller's pointer, so the name must outlive the object; every
    // caller here passes a literal.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    // Restores the variable as it was, unsetting it if it was unset before.
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

struct FolderCase {
    std::optional<std::string> cacheHome;
    std::optional<std::string> home;
    std::string folder;
};

TEST(ResponseCacheFolder, TakesOnlyAbsoluteFolders) {
    // XDG_CACHE_HOME is used only when it is absolute. A relative, empty or unset value falls back
    // to HOME/.cache. When HOME is relative or unset too, the result is "", a cache that keeps
    // nothing.
    const FolderCase cases[] = {
        {"/x/cache", "/home/u", "/x/cache/tonvale"},
        {"relative/cache", "/home/u", "/home/u/.cache/tonvale"},
        {"", "/home/u", "/home/u/.cache/tonvale"},
        {std::nullopt, "/home/u", "/home/u/.cache/tonvale"},
        {"relative/cache", "relative/home", ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.cacheHome.value_or("(unset)") + " " + c.home.value_or("(unset)"));
        // Destroyed in reverse order at the end of each pass, so the real environment is back
        // before the next case.
        ScopedEnv cacheHome("XDG_CACHE_HOME", c.cacheHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(ResponseCache::defaultFolder(), c.folder);
    }
}

TEST(ResponseCacheFolder, FileNamesAreReadableAndDistinct) {
    ResponseCache cache("/c");
    const std::string a = cache.fileFor("https://musicbrainz.org/ws/2/discid/abc?fmt=json");
    const std::string b = cache.fileFor("https://musicbrainz.org/ws/2/discid/abc?fmt=xml");
    // The name begins with the host and path, with separators turned into '-'. Only that prefix is
    // pinned here.
    EXPECT_EQ(a.rfind("/c/musicbrainz.org-ws-2-discid-abc-fmt-json-", 0), 0u) << a;
    EXPECT_NE(a, b);
    // A 5000-character path still gives a file name under 100 characters.
    const std::string longName = cache.fileFor("http://127.0.0.1/" + std::string(5000, 'x'));
    EXPECT_LT(std::filesystem::path(longName).filename().string().size(), 100u);
    // Whatever the address holds, the file lies in the cache folder.
    for (const char* url :
         {"http://127.0.0.1/../../etc/passwd", "http://../..", "../x", "/abs/path"}) {
        // Parent segments, a bare relative path and an absolute path all land directly in /c.
        EXPECT_EQ(std::filesystem::path(cache.fileFor(url)).parent_path(), "/c") << url;
    }
}

}  // namespace
