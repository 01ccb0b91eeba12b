// The rip log: what one run did to every track of its disc, written beside
// the files as plain UTF-8 text that a person reads and a script parses.
// Every line is "Key: value" (indented under its section) or a section's
// title, so a reader splits at the first ": ".
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/track_job.h"
#include "pipeline/track_outcomes.h"
#include "previews/preview_report.h"
#include "rip/accuraterip_response.h"

namespace tonvale::runfiles {

// One track as the log tells it.
struct RipLogTrack {
    tonvale::pipeline::TrackJob job;
    tonvale::pipeline::TrackOutcome outcome;
    // When a response file was given and the track has AccurateRip sums.
    std::optional<tonvale::rip::TrackVerdicts> verdicts;
    std::optional<uint64_t> mp3Bytes;  // the MP3 written in this run
};

// Everything the log says about one run.
struct RipLogRun {
    std::string program;  // name and build
    std::time_t startedAt = 0;
    tonvale::pipeline::RipRequest request;  // the settings and the disc (its jobs are in `tracks`)
    std::string accurateRipFile;            // the response file given, or empty
    std::vector<RipLogTrack> tracks;
    std::optional<tonvale::previews::RunPreviews> previews;  // the reel and the album's ReplayGain
    // Why the response file judged nothing, or could not judge everything:
    // "samples cannot be verified; ...", "r2.bin is not this disc's
    // response; this disc's is dBAR-....bin". The batch mode says the same.
    std::vector<std::string> accurateRipNotes;
};

// Gathers the run of `request`: each job's outcome, the MP3 sizes, and the
// verdicts of the response file's pressings, with the notes on them, when
// `pressings` is given (`responseFile` names it in the notes).
RipLogRun gatherRipLog(const tonvale::pipeline::RipRequest& request,
                       const tonvale::pipeline::TrackOutcomes& outcomes,
                       const std::vector<tonvale::rip::AccurateRipPressing>* pressings,
                       const std::string& responseFile = "");

std::string formatRipLog(const RipLogRun& run);

// "<base path>.log": the prefix's own name in the output folder.
std::string ripLogPath(const tonvale::pipeline::RipRequest& request);

// Writes `text` under `path`, whole or not at all. False, with `problem`
// saying why, when it could not be written.
bool writeRipLog(const std::string& path, const std::string& text, std::string* problem);

}  // namespace tonvale::runfiles
