// What was done to make a track's sample a preview, and to the run's
// previews as a whole, as the rip log and the batch mode tell it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/track_outcomes.h"

namespace tonvale::previews {

// A sample brought to the loudness target.
struct ClipLevel {
    double loudness = 0;       // LUFS, integrated, as ripped
    double truePeak = 0;       // dBTP, as ripped
    double gain = 0;           // dB applied
    bool peakLimited = false;  // less gain than the target asks, for the true peak
};

// ReplayGain 2.0 values of a whole track, or of the album.
struct ReplayGainValues {
    double loudness = 0;  // LUFS, integrated
    double gain = 0;      // dB to the reference loudness
    double peak = 0;      // highest sample, as a ratio to full scale
};

struct PreviewReport {
    // A sample: where it starts and how it fades, as applied.
    bool sample = false;
    uint32_t startFrame = 0;  // in the track
    bool autoStart = false;
    std::optional<double> stretchLoudness;  // LUFS of the stretch an auto start chose
    std::string startNote;                  // why an auto start fell back to the beginning
    double lengthSecs = 0;
    double fadeInSecs = 0;
    double fadeOutSecs = 0;
    std::optional<ClipLevel> level;
    // A whole track measured for ReplayGain.
    std::optional<ReplayGainValues> replayGain;
    // Why the loudness step failed, when it did (the file is then left as ripped).
    std::string levelProblem;
    bool inReel = false;
};

// The sampler reel of a run.
struct ReelOutcome {
    enum class Result { Made, NoClips, Failed, Cancelled };
    Result result = Result::NoClips;
    std::string detail;  // why it failed
    std::string mp3Path;
    std::string cuePath;
    int clips = 0;
    uint64_t pairs = 0;  // stereo sample pairs of audio
    // "made: 12 samples, 5:49.000", "failed: ...", "cancelled", "no samples to make it of"
    std::string describe() const;
};

// ReplayGain values written into the tags of a run's MP3 files.
struct ReplayGainTagging {
    int written = 0;                    // files
    std::vector<std::string> problems;  // "Track File Prefix3.mp3: ..."
};

// What a run did to its previews as a whole.
struct RunPreviews {
    std::optional<ReelOutcome> reel;
    // For whole tracks measured for ReplayGain, when every track was ripped.
    std::optional<ReplayGainValues> album;
    std::optional<ReplayGainTagging> replayGainTags;
};

// The reports as a run's TrackOutcomes keeps them, the rip worker's notes
// from the PreviewMaker: a track's (recorded with its rip) and the run's.
// Nothing where none was recorded.
std::optional<PreviewReport> previewOf(const tonvale::pipeline::TrackOutcome& outcome);
void recordPreview(tonvale::pipeline::TrackOutcomes& outcomes, int32_t requestIndex,
                   int32_t trackIndex, PreviewReport report);
std::optional<RunPreviews> runPreviewsOf(const tonvale::pipeline::TrackOutcomes& outcomes,
                                         int32_t requestIndex);
void recordRunPreviews(tonvale::pipeline::TrackOutcomes& outcomes, int32_t requestIndex,
                       RunPreviews previews);

}  // namespace tonvale::previews
