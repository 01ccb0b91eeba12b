// Where a sample lies in its track and how it fades in and out. A sample that
// starts at the track's beginning and has no fade-in is laid out, and fades
// out, exactly as every earlier version did (the extractor's own fade); one
// that starts later or fades in is cut to the track and fades by this window.
#pragma once

#include <cstdint>
#include <limits>

#include "common/audio_format.h"

namespace tonvale::rip {

struct RipParams;

struct SampleWindow {
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

    bool active = false;          // a sample rather than the whole track
    bool fadesAsBefore = true;    // the extractor's own fade-out applies
    uint32_t skipFrames = 0;      // frames of the track before the sample
    uint32_t readFrames = 0;      // frames read from there on
    uint64_t endByte = kNever;    // the sample's declared length in bytes
    uint64_t fadeStart = kNever;  // the first byte the fades reach after the fade-in
    uint64_t fadeInEnd = 0;       // bytes of fade-in
    // As applied, in seconds: the length the fades are laid over and the
    // two fades (0 for none).
    double lengthSecs = 0;
    double fadeInSecs = 0;
    double fadeOutSecs = 0;

    // Scales the 16-bit values of `data`, which lies at byte `position` of
    // the sample, by the fade-in and fade-out gains at their own positions.
    // For a window that does not fade as before.
    void fade(uint8_t* data, uint32_t length, uint64_t position) const;
    // Whether `fade` changes anything in the bytes [position, position + length).
    bool fades(uint64_t position, uint32_t length) const {
        return position < fadeInEnd || position + length > fadeStart;
    }
};

// The window of the sample `params` asks for in a track of `trackFrames`
// frames. The start (params.sampleStartFrame) is clamped to the track: a
// sample that would run past the track's end ends there, and fades there; a
// start at or past the end takes the track's last sampleSecs seconds. When
// the two fades together are longer than the sample, each gets its share of
// it, in proportion to its length.
SampleWindow planSampleWindow(const RipParams& params, uint32_t trackFrames);

// How a sample's WAV file comes out of the extractor, which reads it in
// chunks of kFramesPerRead frames from its first frame: the audio bytes the
// file holds (a sample that fades as before keeps its last chunk whole) and
// the length its header declares.
struct SampleFileSize {
    uint64_t audioBytes = 0;
    uint64_t declaredBytes = 0;
};
SampleFileSize sampleFileSizeOf(const SampleWindow& window);

// Fades the bytes [position, position + length) of a sample as the extractor
// does: `chunkPosition` is the start of the read chunk they belong to, which
// a sample that fades as before is faded by as a whole. `sampleSecs` and
// `fadeSecs` are those of the sample's RipParams.
void fadeSampleBytes(const SampleWindow& window, int32_t sampleSecs, int32_t fadeSecs,
                     uint8_t* data, uint32_t length, uint64_t position, uint64_t chunkPosition);

}  // namespace tonvale::rip
