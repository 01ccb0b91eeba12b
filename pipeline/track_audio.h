// How much audio each track of a request comes to, from the disc's table of
// contents and the request's options: what the rip reads and the WAV file
// holds, and so what the encoder has to get through. Front ends weigh the
// tracks by it when they tell how far the work is.
#pragma once

#include <cstdint>

#include "track_job.h"

namespace tonvale::pipeline {

// Bytes of audio of track `trackIndex` (0-based): the track's length, or for
// a sample at most the sample's; 0 for a data track, which is not ripped,
// and for an index outside the table of contents.
uint64_t trackAudioBytes(const RipRequest& request, int32_t trackIndex);

}  // namespace tonvale::pipeline
