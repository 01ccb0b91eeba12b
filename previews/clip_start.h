// Where a sample starts when it starts "auto": at the loudest stretch of the
// track's first half, so that it skips silence and quiet intros.
#pragma once

#include <cstdint>
#include <optional>

#include "common/audio_format.h"

namespace tonvale::previews {

class WavAudioReader;

// The stretch measured: EBU R128 short-term loudness, 3 seconds.
constexpr uint32_t kStretchFrames = 3 * tonvale::common::kCdFramesPerSecond;

struct LoudestStretch {
    uint32_t startFrame = 0;  // from the track's start
    double loudness = 0;      // LUFS, short-term
};

// The start of the loudest 3-second stretch lying within the first
// `halfFrames` frames of the audio `reader` gives from its start, moved on
// 8 frames (about 0.1 s) at a time; the earliest of equally loud ones.
// Nothing when no stretch fits or all of it is silence, or the audio cannot
// be read (reader.problem() then says why).
std::optional<LoudestStretch> findLoudestStretch(WavAudioReader& reader, uint32_t halfFrames);

}  // namespace tonvale::previews
