// A sample with an auto start is read as the stretch of its track any such
// sample could take, unfaded; once its start is chosen, beside the next
// reads, the sample is cut from that stretch exactly as the extractor would
// have read it from the disc.
#pragma once

#include <cstdint>
#include <string>

#include "rip/sample_window.h"

namespace tonvale::previews {

// Frames to read from the track's start for a sample of `sampleSecs` seconds
// that starts within the first `halfFrames` frames of a track of
// `trackFrames`: through the furthest such a sample reaches, and the rest of
// the read chunk it ends in.
uint32_t autoStartSpanFrames(uint32_t halfFrames, int32_t sampleSecs, uint32_t trackFrames);

// Writes the sample `window` (planned for a sample of `sampleSecs` seconds
// fading out over `fadeSecs`) cut from `spanWav`, a WAV of the track's audio
// from its first frame, to `samplePath` (which may be `spanWav` itself): the
// bytes, fades and declared length the extractor gives, the new file taking
// the path only when whole. `crc32` is then the CRC32 of its audio. False,
// with `problem` saying why, when the span is too short or cannot be read,
// or the sample cannot be written; the span is then as it was.
bool cutSample(const std::string& spanWav, const std::string& samplePath,
               const tonvale::rip::SampleWindow& window, int32_t sampleSecs, int32_t fadeSecs,
               uint32_t* crc32, std::string* problem);

}  // namespace tonvale::previews
