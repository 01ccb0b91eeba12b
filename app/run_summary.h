// What the batch mode and the window tell at the end of a run, from the
// outcome of every track rather than from the files that happen to exist (an
// MP3 left by an earlier run must not count).
#pragma once

#include <string>
#include <vector>

#include "pipeline/track_job.h"
#include "pipeline/track_outcomes.h"

class RunSummary {
  public:
    RunSummary(const std::vector<tonvale::pipeline::TrackJob>& jobs,
               const tonvale::pipeline::TrackOutcomes& outcomes);

    // Every audio track was ripped whole and encoded.
    bool allEncodedWhole() const { return problems_.empty(); }
    // One line per track that was not ripped whole and encoded, and per
    // skipped data track: "track 3: rip failed: write error (No space left on device)".
    const std::vector<std::string>& lines() const { return lines_; }
    // "2 of 5 tracks were not ripped whole and encoded", or empty.
    std::string total() const;
    // "the disc was removed during track 3: tracks 4, 5 were not read", or
    // empty when the run kept its disc to the end.
    const std::string& discLoss() const { return discLoss_; }
    size_t audioTracks() const { return audioTracks_; }
    size_t problemTracks() const { return problems_.size(); }

  private:
    std::vector<std::string> lines_;
    std::vector<int> problems_;  // 1-based track numbers
    std::string discLoss_;
    size_t audioTracks_ = 0;
};
