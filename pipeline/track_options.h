// The options a request asks of each of its tracks, which every job of it
// copies.
#pragma once

#include <cstdint>
#include <optional>

#include "rip/cd_drive.h"

namespace tonvale::pipeline {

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

    bool operator==(const PreviewSettings&) const = default;
    bool isDefault() const {
        return startSecs == 0 && !autoStart && fadeInSecs == 0 && !loudness && !reel;
    }
};

// What a request asks of each track, as the rip and the encoder take it.
// A request and each of its jobs are TrackOptions: the request holds them,
// and every job it makes copies them whole.
struct TrackOptions {
    bool fullTrack = false;
    int32_t sampleSecs = 30;
    int32_t fadeSecs = 5;
    int32_t bitrate = 96;
    int32_t maxRate = 96;
    bool variableRate = false;
    bool keepWav = false;
    int32_t readOffset = 0;                                 // samples; see RipParams::readOffset
    bool secureRead = false;                                // see RipParams::secureRead
    bool verify = false;                                    // see RipParams::verify
    int32_t maxRetries = tonvale::rip::kDefaultMaxRetries;  // see RipParams::maxRetries
    PreviewSettings preview;
    // The encoders the run has: a file made once the tracks are read (the
    // sampler reel) is encoded by as many threads at once.
    int32_t encoders = 1;

    bool operator==(const TrackOptions&) const = default;
    TrackOptions& options() { return *this; }
    const TrackOptions& options() const { return *this; }
    // Every option but `preview`, in the order the set() of jobs and
    // requests takes them.
    void set(bool fullTrack, int32_t sampleSecs, int32_t fadeSecs, int32_t bitrate, int32_t maxRate,
             bool variableRate, bool keepWav, int32_t readOffset, bool secureRead);
};

}  // namespace tonvale::pipeline
