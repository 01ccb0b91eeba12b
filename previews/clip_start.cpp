#include "clip_start.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/loudness/loudness_meter.h"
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
    LoudnessMeter meter(LoudnessMeter::kShortTerm);
    std::vector<int16_t> block(size_t{kHopFrames} * kPairsPerFrame * 2);
    std::optional<LoudestStretch> loudest;
    for (uint32_t end = kHopFrames; end <= halfFrames; end += kHopFrames) {
        const size_t pairs = reader.read(block.data(), kHopFrames * kPairsPerFrame);
        if (pairs < kHopFrames * kPairsPerFrame) {
            // A track ends on a whole frame, so a short read is its end, or
            // a read error the reader tells.
            break;
        }
        meter.add(block.data(), pairs);
        if (end < kStretchFrames) {
            continue;
        }
        const double loudness = meter.shortTerm();
        if (std::isfinite(loudness) && (!loudest || loudness > loudest->loudness)) {
            loudest = LoudestStretch{end - kStretchFrames, loudness};
        }
    }
    if (!meter.ok() || !reader.problem().empty()) {
        return std::nullopt;
    }
    return loudest;
}

}  // namespace tonvale::previews
