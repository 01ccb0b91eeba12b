/*
 * Scans the disc samples a rip would take before track 1, as far as they lie on the disc, reading
 * through a chunk reader at most kFramesPerRead frames at a time. It stops at the first nonzero
 * byte. Samples the clamping leaves outside the disc are never read and count as silence. A failed
 * read, or a missing buffer or reader, gives Unreadable.
 */
#include "hidden_audio.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "chunk_reader.h"
#include "common/audio_format.h"

using namespace tonvale::common;

namespace tonvale::rip {

HiddenAudio scanHiddenAudio(const CdromApi& api, HCDROM handle, uint32_t frames, int32_t readOffset,
                            uint32_t discEnd) {
    if (frames == 0) {
        return HiddenAudio::None;
    }
    constexpr int64_t kSamplesPerFrame = kBytesPerCdFrame / kBytesPerSample;
    // The disc's samples the rip would take, inside the disc.
    const int64_t discSamples = discEnd == kUnknownDiscEnd ? std::numeric_limits<int64_t>::max()
                                                           : int64_t{discEnd} * kSamplesPerFrame;
    // Offset -30 with 100 frames gives the samples [0, 58770); with an unknown disc end only the
    // lower bound of 0 applies.
    const int64_t first = std::clamp<int64_t>(readOffset, 0, discSamples);
    const int64_t end =
        std::clamp<int64_t>(int64_t{frames} * kSamplesPerFrame + readOffset, 0, discSamples);
    if (first >= end) {
        return HiddenAudio::Silence;
    }
    TrackBuffer buffer = allocTrackBuffer(kFramesPerRead);
    RipParams plain;
    std::unique_ptr<ChunkReader> reader =
        buffer ? makeChunkReader(api, handle, 0, frames, plain, discEnd) : nullptr;
    if (!reader) {
        return HiddenAudio::Unreadable;
    }
    // The frame that holds the last wanted sample: offset 30 with 100 frames gives [30, 58830),
    // read from frame 0 to frame 100, one frame more than `frames`.
    const int64_t lastFrame = (end - 1) / kSamplesPerFrame;
    std::vector<UnreadableStretch> unsure;
    for (int64_t frame = first / kSamplesPerFrame; frame <= lastFrame;) {
        const uint32_t count =
            static_cast<uint32_t>(std::min<int64_t>(kFramesPerRead, lastFrame + 1 - frame));
        if (!reader->read(buffer.get(), static_cast<uint32_t>(frame), count, unsure)) {
            return HiddenAudio::Unreadable;
        }
        const uint8_t* data = TrackBufData(buffer.get()) + buffer->startOffset;
        const int64_t chunkFirst = frame * kSamplesPerFrame;
        // Sample bounds relative to the chunk's first sample, so that only the wanted samples of a
        // partly wanted first or last frame are checked.
        const int64_t from = std::max(first, chunkFirst) - chunkFirst;
        const int64_t to = std::min(end, chunkFirst + count * kSamplesPerFrame) - chunkFirst;
        if (std::any_of(data + from * kBytesPerSample, data + to * kBytesPerSample,
                        [](uint8_t byte) { return byte != 0; })) {
            return HiddenAudio::Audio;
        }
        frame += count;
    }
    return HiddenAudio::Silence;
}

}  // namespace tonvale::rip
