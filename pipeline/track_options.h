// The options a request asks of each of its tracks, which every job of it
// copies.
#pragma once

#include <cstdint>
#include <optional>

// How samples are made into previews: where they start, how they fade in,
// the loudness they are brought to, and the sampler reel of them all. The
// defaults make samples exactly as before. The rip worker only carries them
// to its aftercare (previews/), which does the work.
struct PreviewSettings {
    int32_t startSecs = 0;  // where each sample starts in its track
    // Start instead where the track's first half is loudest.
    bool autoStart = false;
    int32_t fadeInSecs = 0;
    // The integrated loudness every sample is brought to, in LUFS; for whole
    // tracks, ReplayGain values are measured instead.
    std::optional<double> loudness;
    bool reel = false;  // one MP3 of every sample, cross-faded, with chapters

    bool isDefault() const {
        return startSecs == 0 && !autoStart && fadeInSecs == 0 && !loudness && !reel;
    }
};
