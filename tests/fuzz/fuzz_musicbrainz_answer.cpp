// MusicBrainz answers as the server (or whatever answers in its place) sends
// them, read for the disc the answer names and for an unknown disc looked up
// by its table of contents. A refused answer leaves no release and says why;
// an accepted one holds only releases with a medium to take the tracks from.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "lookup/musicbrainz_answer.h"

using namespace tonvale::lookup;

namespace {

// The disc ID at the top of a disc-ID answer, else empty.
std::string namedDisc(const std::string& text) {
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_object() && root.contains("id") && root["id"].is_string()) {
        return root["id"].get<std::string>();
    }
    return {};
}

void check(const std::string& text, const std::string& discId, int audioTracks) {
    std::vector<Release> releases;
    std::string error;
    if (!parseMusicBrainzAnswer(text, discId, audioTracks, &releases, &error)) {
        if (!releases.empty() || error.empty()) {
            fuzz::fail("a refused answer left releases or gave no reason");
        }
        return;
    }
    for (const Release& release : releases) {
        if (release.mediumPosition < 1 || release.mediumCount < 1) {
            fuzz::fail("a release's medium has no place in it");
        }
        if (release.carriesDiscId && discId.empty()) {
            fuzz::fail("a medium carries a disc that has no ID");
        }
        for (const ReleaseTrack& track : release.tracks) {
            if (track.position < 1) {
                fuzz::fail("a track has no place on its medium");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string discId = namedDisc(text);
    for (int audioTracks : {2, 3}) {
        check(text, discId, audioTracks);
        check(text, "", audioTracks);
    }
    return 0;
}
