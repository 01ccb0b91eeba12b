// One WAV encoded on several threads at once: its segments (see
// segmented_encode.h) each on a thread of their own, then joined. For a
// file made at the end of a run (the sampler reel), which would otherwise
// be encoded by one thread while the other cores idle.
#pragma once

#include "mp3_encoder.h"

namespace tonvale::encode {

// Encodes params.basePath + ".wav" as Mp3Encoder::encode does, with the same
// result and outcome, its segments on up to `threads` threads at once; a
// WAV too short to share, or one thread, is encoded by encode() itself.
// Progress (the bytes of every segment done) is told from the calling thread
// alone, and its false cancels every segment.
int encodeOnThreads(const Mp3Encoder& encoder, const EncodeParams& params, int threads);

}  // namespace tonvale::encode
