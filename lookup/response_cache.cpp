#include "response_cache.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include "common/staged_file.h"

namespace tonvale::lookup {

using tonvale::http::HttpResponse;

namespace {

// The first line of every cache file; another version's files are ignored.
constexpr const char* kMagic = "tonvale-answer 1";
// Longest readable part of a file name.
constexpr size_t kReadablePartBytes = 60;
// A file larger than any answer the client takes is not ours.
constexpr size_t kLargestFileBytes = 16u << 20;

constexpr std::chrono::seconds kDay{24 * 3600};

uint64_t fnv1a64(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool isAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// How long an answer of this status is kept; zero: not kept at all.
std::chrono::seconds ageAllowed(int status) {
    switch (status) {
        case 200:
            return 7 * kDay;
        case 404:
            return kDay;
        default:
            return std::chrono::seconds(0);
    }
}

// The age of the file at `path` from its modification time; nullopt when it
// cannot be read or lies well in the future (a clock that was wrong).
std::optional<std::chrono::seconds> ageOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const auto written = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now() - written);
    if (age < -std::chrono::seconds(3600)) {
        return std::nullopt;
    }
    return age;
}

}  // namespace

ResponseCache::ResponseCache(std::string folder) : folder_(std::move(folder)) {}

std::string ResponseCache::defaultFolder() {
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (isAbsolute(cacheHome)) {
        return std::string(cacheHome) + "/tonvale";
    }
    const char* home = std::getenv("HOME");
    if (isAbsolute(home)) {
        return std::string(home) + "/.cache/tonvale";
    }
    return "";
}

std::string ResponseCache::fileFor(const std::string& url) const {
    if (folder_.empty()) {
        return "";
    }
    const size_t schemeEnd = url.find("://");
    const std::string rest = schemeEnd == std::string::npos ? url : url.substr(schemeEnd + 3);
    std::string readable;
    for (const char c : rest) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_';
        if (plain) {
            readable += c;
        } else if (!readable.empty() && readable.back() != '-') {
            readable += '-';
        }
        if (readable.size() >= kReadablePartBytes) {
            break;
        }
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(url)));
    return folder_ + "/" + readable + "-" + hash + ".answer";
}

// A cache file: a first line naming the format, the URL, then the status
// and the body's length, then the body. Anything else (another URL under a
// colliding name, a file cut short) is not an answer.
std::optional<HttpResponse> ResponseCache::find(const std::string& url) const {
    const std::string path = fileFor(url);
    if (path.empty()) {
        return std::nullopt;
    }
    const auto age = ageOf(path);
    if (!age) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::string keptUrl;
    int status = 0;
    size_t length = 0;
    if (!std::getline(in, magic) || magic != kMagic || !std::getline(in, keptUrl) ||
        keptUrl != url || !(in >> status >> length) || in.get() != '\n' ||
        length > kLargestFileBytes) {
        return std::nullopt;
    }
    if (ageAllowed(status).count() == 0 || *age > ageAllowed(status)) {
        return std::nullopt;
    }
    HttpResponse answer;
    answer.body.resize(length);
    if (length > 0 && !in.read(answer.body.data(), static_cast<std::streamsize>(length))) {
        return std::nullopt;
    }
    if (in.peek() != std::char_traits<char>::eof()) {
        return std::nullopt;  // more than it said: not a file of ours
    }
    answer.outcome = HttpResponse::Outcome::Answered;
    answer.status = status;
    return answer;
}

void ResponseCache::keep(const std::string& url, const HttpResponse& answer) {
    const std::string path = fileFor(url);
    if (path.empty() || !answer.answered() || ageAllowed(answer.status).count() == 0 ||
        url.find_first_of("\r\n") != std::string::npos) {
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    const std::string text = std::string(kMagic) + "\n" + url + "\n" +
                             std::to_string(answer.status) + " " +
                             std::to_string(answer.body.size()) + "\n" + answer.body;
    std::string problem;
    tonvale::common::writeWholeFile(path, text, &problem);  // not kept: asked again next time
}

CachingGetter::CachingGetter(tonvale::http::HttpGetter& inner, ResponseCache& cache)
    : inner_(inner), cache_(cache) {}

HttpResponse CachingGetter::get(const std::string& url) {
    if (auto kept = cache_.find(url)) {
        return *kept;
    }
    HttpResponse answer = inner_.get(url);
    cache_.keep(url, answer);
    return answer;
}

}  // namespace tonvale::lookup
