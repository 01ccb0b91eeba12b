// How samples are made into previews: where they start, how they fade in,
// the loudness they are brought to, and the sampler reel of them all. The
// defaults make samples exactly as before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct PreviewSettings {
    int32_t startSecs = 0;  // where each sample starts in its track
    // Start instead where the track's first half is loudest.
    bool autoStart = false;
    int32_t fadeInSecs = 0;
    // The integrated loudness every sample is brought to, in LUFS; for whole
    // tracks, ReplayGain values are measured instead.
    std::optional<double> loudness;
    bool reel = false;  // one MP3 of every sample, cross-faded, with chapters

    bool isDefault() const {
        return startSecs == 0 && !autoStart && fadeInSecs == 0 && !loudness && !reel;
    }
};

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
std::string sampleStartText(const PreviewSettings& settings);
std::string loudnessText(double lufs);

// "<base path>-reel": the sampler reel's files are this plus ".mp3" and
// ".cue" (and ".wav" while it is made).
std::string reelBasePath(const std::string& requestBasePath);
