/*
 * Turns the jobs of a run and their recorded outcomes into per-track text. The constructor makes
 * two passes over the jobs. The first finds the track where the disc was lost and lists the later
 * tracks as not read. The second writes a line for each skipped data track and for each audio
 * track with a problem, counts the audio tracks, and collects the 1-based numbers of those with
 * problems. problemOf gives the words that follow "track N: ".
 */
#include "run_summary.h"

#include <optional>

using namespace tonvale::pipeline;
using namespace tonvale::encode;
using namespace tonvale::rip;

namespace {

// What went wrong with a track, or empty when it was ripped whole and encoded.
std::string problemOf(const TrackOutcome& outcome) {
    if (!outcome.rip) {
        return "not ripped";
    }
    const RipOutcome& rip = *outcome.rip;
    // No file written: the rip's own description is the whole problem.
    if (!rip.wroteFile()) {
        return "rip " + rip.describe();
    }
    // A rip that was not whole but was still encoded is reported with its gaps, as in "<gaps>;
    // encoded". A whole rip that was encoded gives empty text, meaning no problem.
    const std::string gaps = rip.result != RipOutcome::Result::Whole ? rip.describe() + "; " : "";
    if (!outcome.encode) {
        return gaps + "not encoded";
    }
    if (outcome.encode->result != EncodeOutcome::Result::Encoded) {
        return gaps + "encode " + outcome.encode->describe();
    }
    return gaps.empty() ? "" : gaps + "encoded";
}

}  // namespace

RunSummary::RunSummary(const std::vector<TrackJob>& jobs, const TrackOutcomes& outcomes) {
    // discLostAt is asked for each job until one answers; after that, the loss point is fixed.
    std::optional<int32_t> lostAt;
    std::string notRead;
    for (const TrackJob& job : jobs) {
        if (!lostAt) {
            lostAt = outcomes.discLostAt(job.requestIndex);
            if (lostAt) {
                // Track indexes are 0-based, so index 2 reads "during track 3".
                discLoss_ = discLossText(*outcomes.of(job.requestIndex, *lostAt).rip) +
                            " during track " + std::to_string(*lostAt + 1);
            }
        }
        // Only jobs after the lost track are listed; the lost track has its own outcome line.
        if (lostAt && job.trackIndex > *lostAt) {
            notRead += (notRead.empty() ? "" : ", ") + std::to_string(job.trackIndex + 1);
        }
    }
    if (!notRead.empty()) {
        // A single number has no comma and gets the singular: "track 5 was not read", but "tracks
        // 4, 5 were not read".
        discLoss_ += notRead.find(',') == std::string::npos
                         ? ": track " + notRead + " was not read"
                         : ": tracks " + notRead + " were not read";
    }
    for (const TrackJob& job : jobs) {
        const TrackOutcome outcome = outcomes.of(job.requestIndex, job.trackIndex);
        const std::string track = "track " + std::to_string(job.trackIndex + 1) + ": ";
        // Data tracks get a line but count neither as audio tracks nor as problems.
        if (outcome.rip && outcome.rip->result == RipOutcome::Result::SkippedDataTrack) {
            lines_.push_back(track + outcome.rip->describe());
            continue;
        }
        ++audioTracks_;
        if (const std::string problem = problemOf(outcome); !problem.empty()) {
            lines_.push_back(track + problem);
            problems_.push_back(job.trackIndex + 1);
        }
    }
}

std::string RunSummary::total() const {
    if (problems_.empty()) {
        return "";
    }
    // Two problems among 5 audio tracks give "2 of 5 audio tracks were not ripped whole and
    // encoded".
    return std::to_string(problems_.size()) + " of " + std::to_string(audioTracks_) +
           (audioTracks_ == 1 ? " audio track was" : " audio tracks were") +
           " not ripped whole and encoded";
}
