// AccurateRip response files as the server (or whatever answers in its place)
// sends them, and the verdicts drawn from what they hold. A file that is
// refused leaves no pressings and says why.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "rip/accuraterip_response.h"

using namespace tonvale::rip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<AccurateRipPressing> pressings;
    std::string error;
    if (!parseAccurateRipResponse(data, size, &pressings, &error)) {
        if (!pressings.empty() || error.empty()) {
            fuzz::fail("a refused response left pressings or gave no reason");
        }
        return 0;
    }
    if (pressings.empty()) {
        fuzz::fail("an accepted response holds no pressing");
    }
    // The disc the first pressing is of, ripped with sums that match some of
    // its tracks and not others, and with more tracks than it lists.
    const AccurateRipIds disc = pressings.front().ids;
    (void)disc.fileName();
    std::vector<RippedTrackSums> sums;
    const size_t ripped = pressings.front().tracks.size() + 1;
    for (size_t i = 0; i < ripped; ++i) {
        const AccurateRipEntry entry =
            i < pressings.front().tracks.size() ? pressings.front().tracks[i] : AccurateRipEntry{};
        sums.push_back(i % 3 == 0   ? RippedTrackSums{entry.checksum, 0}
                       : i % 3 == 1 ? RippedTrackSums{0, entry.checksum}
                                    : RippedTrackSums{entry.frame450Checksum, ~entry.checksum});
    }
    const std::vector<TrackVerdict> verdicts = verifyAccurateRip(pressings, disc, sums);
    const std::vector<TrackVerdicts> each = verifyAccurateRipEach(pressings, disc, sums);
    if (verdicts.size() != sums.size() || each.size() != sums.size()) {
        fuzz::fail("not one verdict per ripped track");
    }
    for (const TrackVerdict& verdict : verdicts) {
        (void)verdict.describe();
    }
    return 0;
}
