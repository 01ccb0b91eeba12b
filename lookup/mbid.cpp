/*
 * Checks only the textual shape of a MusicBrainz identifier: exactly 36 characters, with dashes at
 * indexes 8, 13, 18 and 23 and lower-case hex everywhere else.
 */
#include <algorithm>

#include "musicbrainz_answer.h"

namespace tonvale::lookup {

bool isMbid(const std::string& text) {
    // 8-4-4-4-12 groups of lower-case hex digits.
    constexpr size_t kLength = 36;
    constexpr size_t kDashes[] = {8, 13, 18, 23};
    if (text.size() != kLength) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dashHere =
            std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes);
        const char c = text[i];
        // Upper-case hex fails, and so does a dash anywhere else.
        if (dashHere ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace tonvale::lookup
