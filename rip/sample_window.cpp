#include "sample_window.h"

#include <algorithm>
#include <limits>

#include "cd_drive.h"

using namespace tonvale::common;

namespace tonvale::rip {

namespace {

constexpr uint64_t kFrameBytes = kBytesPerCdFrame;

// The per-byte time step, rounded to single precision as the fade has
// always used it.
constexpr float kSecondsPerByte = 1.0f / kBytesPerSecond;

// Scales every 16-bit value of `data` by the fade gain at its own position;
// `position` is the byte offset of data[0] in the audio.
void fadeChunk(uint8_t* data, uint32_t length, uint64_t position, int32_t sampleSecs,
               int32_t fadeSecs) {
    const float sample = static_cast<float>(sampleSecs);
    const float fade = static_cast<float>(fadeSecs);
    const uint32_t values = length / 2;
    for (uint32_t i = 0; i < values; ++i) {
        double t = (static_cast<double>(position) + 2.0 * i) * kSecondsPerByte;
        if (t > sample) {
            t = sample;
        }
        // With no fade length the sample is over at once: silence, not 0/0.
        const double gain = fade == 0.0f ? 0.0 : (sample - t) / fade;
        uint8_t* at = data + 2 * i;
        const int16_t value = static_cast<int16_t>(at[0] | (at[1] << 8));
        double scaled = gain * value;
        if (scaled > std::numeric_limits<int16_t>::max()) {
            scaled = std::numeric_limits<int16_t>::max();
        } else if (scaled < std::numeric_limits<int16_t>::min()) {
            scaled = std::numeric_limits<int16_t>::min();
        }
        const uint16_t result = static_cast<uint16_t>(static_cast<int16_t>(scaled));
        at[0] = static_cast<uint8_t>(result);
        at[1] = static_cast<uint8_t>(result >> 8);
    }
}

}  // namespace

SampleFileSize sampleFileSizeOf(const SampleWindow& window) {
    const uint64_t readBytes = uint64_t{window.readFrames} * kFrameBytes;
    if (!window.active) {
        return {readBytes, readBytes};
    }
    // The extractor stops after the chunk that reaches the sample's end.
    constexpr uint64_t chunkBytes = uint64_t{kFramesPerRead} * kFrameBytes;
    const uint64_t chunksToEnd = window.endByte / chunkBytes + (window.endByte % chunkBytes != 0);
    const uint64_t audio = std::min(chunksToEnd * chunkBytes, readBytes);
    return {audio, std::min(window.endByte, audio)};
}

void fadeSampleBytes(const SampleWindow& window, int32_t sampleSecs, int32_t fadeSecs,
                     uint8_t* data, uint32_t length, uint64_t position, uint64_t chunkPosition) {
    if (!window.active) {
        return;
    }
    if (window.fadesAsBefore) {
        if (chunkPosition >= window.fadeStart) {
            fadeChunk(data, length, position, sampleSecs, fadeSecs);
        }
    } else if (window.fades(position, length)) {
        window.fade(data, length, position);
    }
}

SampleWindow planSampleWindow(const RipParams& params, uint32_t trackFrames) {
    SampleWindow window;
    window.readFrames = trackFrames;
    // A negative length asks for no limit: the whole track, unfaded.
    window.active = params.useSample != 0 && params.sampleSecs >= 0;
    if (!window.active) {
        return window;
    }
    const uint64_t sampleBytes = uint64_t(params.sampleSecs) * kBytesPerSecond;
    window.endByte = sampleBytes;
    window.lengthSecs = params.sampleSecs;
    window.fadesAsBefore = params.sampleStartFrame == 0 && params.fadeInSecs <= 0;
    if (window.fadesAsBefore) {
        if (params.fadeSecs >= 0 && params.fadeSecs <= params.sampleSecs) {
            window.fadeStart = sampleBytes - uint64_t(params.fadeSecs) * kBytesPerSecond;
            window.fadeOutSecs = params.fadeSecs;
        }
        return window;
    }

    // A whole number of seconds is a whole number of frames.
    const uint64_t sampleFrames = sampleBytes / kFrameBytes;
    uint64_t start = params.sampleStartFrame;
    if (start >= trackFrames) {
        start = trackFrames > sampleFrames ? trackFrames - sampleFrames : 0;
    }
    window.skipFrames = static_cast<uint32_t>(start);
    const uint64_t left = trackFrames - start;
    window.readFrames = static_cast<uint32_t>(std::min(left, sampleFrames));
    if (params.sampleStartFrame > 0) {
        // Cut to the track, so that it fades out where the track ends.
        window.endByte = window.readFrames * kFrameBytes;
        window.lengthSecs = double(window.endByte) / kBytesPerSecond;
    }
    double fadeIn = std::max(params.fadeInSecs, 0);
    double fadeOut = std::max(params.fadeSecs, 0);
    if (fadeIn + fadeOut > window.lengthSecs) {
        const double both = fadeIn + fadeOut;
        fadeIn = window.lengthSecs * fadeIn / both;
        fadeOut = window.lengthSecs * fadeOut / both;
    }
    window.fadeInSecs = fadeIn;
    window.fadeOutSecs = fadeOut;
    // Byte bounds a little wide of the fades, which `fade` places exactly.
    if (fadeIn > 0) {
        window.fadeInEnd = static_cast<uint64_t>(fadeIn * kBytesPerSecond) + 1;
    }
    if (fadeOut > 0) {
        const auto fadeBytes = static_cast<uint64_t>(fadeOut * kBytesPerSecond) + 1;
        window.fadeStart = window.endByte > fadeBytes ? window.endByte - fadeBytes : 0;
    }
    return window;
}

void SampleWindow::fade(uint8_t* data, uint32_t length, uint64_t position) const {
    const uint32_t values = length / 2;
    for (uint32_t i = 0; i < values; ++i) {
        const double t = double(position + 2 * uint64_t{i}) / kBytesPerSecond;
        double gain = 1.0;
        if (t < fadeInSecs) {
            gain = t / fadeInSecs;
        } else if (fadeOutSecs > 0 && t > lengthSecs - fadeOutSecs) {
            gain = std::max(lengthSecs - t, 0.0) / fadeOutSecs;
        }
        if (gain == 1.0) {
            continue;
        }
        uint8_t* at = data + 2 * i;
        const auto value = static_cast<int16_t>(at[0] | (at[1] << 8));
        // Truncated toward zero, as the fade-out always was; |gain| <= 1 cannot clip.
        const auto result = static_cast<uint16_t>(static_cast<int16_t>(gain * value));
        at[0] = static_cast<uint8_t>(result);
        at[1] = static_cast<uint8_t>(result >> 8);
    }
}

}  // namespace tonvale::rip
