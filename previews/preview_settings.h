// How samples are made into previews, as the user writes it: where they
// start, the loudness they are brought to (PreviewSettings, which every job
// carries, is in track_options.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/track_options.h"

namespace tonvale::previews {

// The bounds of a loudness target, in LUFS.
constexpr double kLowestLoudness = -70.0;
constexpr double kHighestLoudness = 0.0;

// A sample start as written: "auto", or 1 to 9 digits of seconds. Nothing
// when it is neither.
struct SampleStart {
    int32_t seconds = 0;
    bool automatic = false;
};
std::optional<SampleStart> parseSampleStart(std::string_view text);

// A loudness target as written: a number of LUFS between -70 and 0 ("-16",
// "-14.5"). Nothing when it is not one.
std::optional<double> parseLoudness(std::string_view text);
// "off" (or nothing written) turns loudness matching off.
bool isLoudnessOff(std::string_view text);

// The text a settings file keeps for a start and a target: "auto" or the
// seconds; the LUFS as short as it reads ("-16", "-14.5").
std::string sampleStartText(const tonvale::pipeline::PreviewSettings& settings);
std::string loudnessText(double lufs);

}  // namespace tonvale::previews
