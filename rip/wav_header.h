// The fixed 44-byte RIFF/WAVE header of every ripped track: 44100 Hz,
// 2 channels, 16-bit PCM. Only the declared data size varies.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "common/audio_format.h"

namespace tonvale::rip {

using WavHeader = std::array<uint8_t, tonvale::common::kWavHeaderSize>;

// The header bytes for `dataSize` declared audio bytes; the RIFF size is
// dataSize + 36.
WavHeader makeWavHeader(uint32_t dataSize);

// Writes the header at offset 0 of `file` in one write, leaving the position
// at 44. Does nothing without a file. Returns false when the seek or the
// write failed.
bool writeWavHeader(std::FILE* file, uint32_t dataSize);

}  // namespace tonvale::rip
