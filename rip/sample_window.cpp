#include "sample_window.h"

#include <algorithm>

#include "cd_drive.h"

using namespace tonvale::common;

namespace tonvale::rip {

namespace {

constexpr uint64_t kFrameBytes = kBytesPerCdFrame;

}  // namespace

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
