#include "clip_start.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/loudness/k_weighted_energy.h"
#include "wav_audio.h"

using namespace tonvale::common;

namespace tonvale::previews {

namespace {

constexpr uint32_t kPairsPerFrame = kBytesPerCdFrame / 4;
constexpr uint32_t kHopFrames = 8;

}  // namespace

std::optional<LoudestStretch> findLoudestStretch(WavAudioReader& reader, uint32_t halfFrames) {
    if (halfFrames < kStretchFrames) {
        return std::nullopt;
    }
    // Each frame's K-weighted energy once; a stretch's is the sum of its
    // frames', as a short-term meter would measure it at the stretch's end.
    KWeightedEnergy filter;
    std::vector<double> frameEnergy;
    frameEnergy.reserve(halfFrames);
    std::vector<int16_t> block(size_t{kHopFrames} * kPairsPerFrame * 2);
    std::optional<LoudestStretch> loudest;
    for (uint32_t end = kHopFrames; end <= halfFrames; end += kHopFrames) {
        const size_t pairs = reader.read(block.data(), kHopFrames * kPairsPerFrame);
        if (pairs < kHopFrames * kPairsPerFrame) {
            // A track ends on a whole frame, so a short read is its end, or
            // a read error the reader tells.
            break;
        }
        for (uint32_t f = 0; f < kHopFrames; ++f) {
            frameEnergy.push_back(
                filter.add(block.data() + 2 * size_t{f} * kPairsPerFrame, kPairsPerFrame));
        }
        if (end < kStretchFrames) {
            continue;
        }
        // Added afresh rather than kept running: a running sum would carry
        // the rounding of loud frames into the silence after them.
        double energy = 0;
        for (uint32_t f = end - kStretchFrames; f < end; ++f) {
            energy += frameEnergy[f];
        }
        const double loudness =
            KWeightedEnergy::loudnessOf(energy, uint64_t{kStretchFrames} * kPairsPerFrame);
        if (std::isfinite(loudness) && (!loudest || loudness > loudest->loudness)) {
            loudest = LoudestStretch{end - kStretchFrames, loudness};
        }
    }
    if (!reader.problem().empty()) {
        return std::nullopt;
    }
    return loudest;
}

}  // namespace tonvale::previews
