// ReplayGain 2.0 for whole tracks: each track's integrated loudness (EBU R128)
// and highest sample, the album's over all of its tracks as one programme,
// and the gains that take them to the reference loudness of -18 LUFS. The
// audio itself is left alone; the values go into the tags.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pipeline/track_job.h"
#include "pipeline/track_outcomes.h"
#include "platform/loudness/loudness_meter.h"
#include "platform/tags/id3_tags.h"
#include "preview_report.h"

namespace tonvale::previews {

constexpr double kReplayGainReference = -18.0;  // LUFS

// The track's or album's values from a loudness and a peak ratio. A silent
// programme gets no gain.
ReplayGainValues replayGainValues(double loudness, double peak);

// The four tag values as players read them, e.g. "-3.21 dB" and "0.988312".
struct ReplayGainTexts {
    std::string trackGain;
    std::string trackPeak;
    std::string albumGain;  // empty without album values
    std::string albumPeak;
};
ReplayGainTexts replayGainTexts(const ReplayGainValues& track,
                                const std::optional<ReplayGainValues>& album);
std::string replayGainText(double gain);  // "-3.21 dB", "+0.50 dB"
std::string replayPeakText(double peak);  // "0.988312"

// The ReplayGain values of `track` (and `album`) in `tags`.
void addReplayGain(Id3Tags& tags, const ReplayGainValues& track,
                   const std::optional<ReplayGainValues>& album);

// An MP3 of a run and the tag it gets: the one the encoder gave it, with the
// ReplayGain values added.
struct ReplayGainTagJob {
    std::string mp3Path;
    Id3Tags tags;
};
// The run's whole tracks that were measured, encoded and tagged, with the
// album's values when the run has them.
std::vector<ReplayGainTagJob> replayGainTagJobs(const tonvale::pipeline::RipRequest& request,
                                                const tonvale::pipeline::TrackOutcomes& outcomes);
// Gives each file its new tag: a copy of it is tagged and takes its place
// only when complete, so the file under its name is whole at every moment.
ReplayGainTagging writeReplayGainTags(const std::vector<ReplayGainTagJob>& jobs);

// The tracks of one disc, measured one after another; the album's values
// once every track is in.
class ReplayGainAlbum {
  public:
    // Measures the ripped track at `wavPath` (a WAV of ours). Its values, or
    // nothing, with `problem` saying why, when it cannot be read.
    std::optional<ReplayGainValues> addTrack(const std::string& wavPath, std::string* problem);
    // Nothing before the first track.
    std::optional<ReplayGainValues> album() const;

  private:
    std::vector<LoudnessMeter> meters_;
    double peak_ = 0;
};

}  // namespace tonvale::previews
