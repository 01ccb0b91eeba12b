// Brings a sample to a loudness target: its integrated loudness measured by
// EBU R128, one gain applied to all of it, never so much that its true peak
// passes -1 dBTP (less gain rather than clipping).
#pragma once

#include <optional>
#include <string>

#include "preview_report.h"

namespace tonvale::previews {

constexpr double kTruePeakCeiling = -1.0;  // dBTP
// True-peak meters differ in their oversampling filters by up to about a
// tenth of a dB: the gain aims this far below the ceiling, so that no meter
// finds the peak above it.
constexpr double kTruePeakMargin = 0.1;

// The gain in dB that takes `loudness` (LUFS) to `target`, reduced where the
// true peak (dBTP) would pass the ceiling less the margin; `limited` tells whether it was.
// 0 for silence, which no gain makes louder.
double clipGain(double loudness, double truePeak, double target, bool* limited);

// Measures the WAV sample at `wavPath` and rewrites it with the gain, the
// new file taking the old one's place only when complete; `crc32` is then
// set to the CRC32 of the audio written. Nothing, with `problem` saying why,
// when it cannot be read or written; the file is then as it was.
std::optional<ClipLevel> levelClip(const std::string& wavPath, double target, uint32_t* crc32,
                                   std::string* problem);

}  // namespace tonvale::previews
