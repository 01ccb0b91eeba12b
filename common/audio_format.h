// The audio every stage handles: CD audio, 44100 Hz, 2 channels, 16-bit
// signed little-endian samples, kept in WAV files with a fixed 44-byte header.
#pragma once

#include <cstdint>

namespace tonvale::common {

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBytesPerSecond = 176400;
constexpr uint32_t kBytesPerCdFrame = 2352;
// One sample: a stereo pair of 16-bit values.
constexpr uint32_t kBytesPerSample = 4;
constexpr uint32_t kCdFramesPerSecond = 75;
constexpr uint32_t kWavHeaderSize = 44;

}  // namespace tonvale::common
