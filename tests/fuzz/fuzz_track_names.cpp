// --name templates as typed on the command line, with the prefix and the
// disc's text (from a sheet or CD-Text, so any bytes) they are filled with.
// The input is split on NUL bytes: template, prefix, then the title, artist
// and album of each track in turn. Every name must keep the rules that
// track_names.h promises.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>

#include "common/utf8.h"
#include "fuzz_support.h"
#include "pipeline/track_names.h"

using namespace tonvale::pipeline;
using namespace tonvale::common;

namespace {

constexpr size_t kMaxTracks = 12;

bool refusedByte(unsigned char c) {
    return c < 0x20 || c == 0x7F ||
           std::string("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string::npos;
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

void checkName(const std::string& name, const std::string& extension) {
    if (name.empty() || name.size() + extension.size() > kMaxFileNameBytes || !isUtf8(name)) {
        fuzz::fail("empty, too long or not UTF-8: \"" + name + "\"");
    }
    for (const char c : name) {
        if (refusedByte(static_cast<unsigned char>(c))) {
            fuzz::fail("a character file systems refuse: \"" + name + "\"");
        }
    }
    if (name.front() == '.' || name.back() == '.' || name.back() == ' ') {
        fuzz::fail("a leading dot or a trailing dot or space: \"" + name + "\"");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz::splitOnNul(data, size, 2 + 3 * kMaxTracks);
    const std::string& nameTemplate = parts[0];
    const std::string prefix = parts.size() > 1 ? parts[1] : "";
    if (!nameTemplateProblem(nameTemplate).empty()) {
        return 0;
    }
    std::vector<TrackNameFields> tracks;
    for (size_t at = 2; at < parts.size(); at += 3) {
        tracks.push_back({parts[at], at + 1 < parts.size() ? parts[at + 1] : "",
                          at + 2 < parts.size() ? parts[at + 2] : ""});
    }
    if (tracks.empty()) {
        tracks.resize(2);
    }
    for (const std::string extension : {".mp3", ".wav"}) {
        const std::vector<std::string> names =
            trackFileNames(nameTemplate, prefix, tracks, extension);
        if (names.size() != tracks.size()) {
            fuzz::fail("not one name per track");
        }
        std::set<std::string> taken;
        for (const std::string& name : names) {
            checkName(name, extension);
            if (!taken.insert(lower(name)).second) {
                fuzz::fail("two tracks named \"" + name + "\", letter case aside");
            }
        }
    }
    return 0;
}
