/*
 * Holds the shared state of one track's encode split into segments: the base path and ranges are
 * fixed at construction, while the per-segment outcomes and the completion count change under
 * `lock_`. splitForEncoders hands one TrackJob per range to the encoders, and every one of them
 * points at the same shared SplitEncode. Each worker reports through segmentDone. The one call
 * that returns true then reads problem() and either joins the segments or calls removeSegments.
 */
#include "split_encode.h"

#include <cstdio>
#include <utility>

#include "track_job.h"

using namespace tonvale::encode;

namespace tonvale::pipeline {

SplitEncode::SplitEncode(std::string basePath, std::vector<SegmentRange> ranges)
    : basePath_(std::move(basePath)), ranges_(std::move(ranges)), outcomes_(ranges_.size()) {}

// Runs when the last job holding the split lets go of it, so a split whose segments were not all
// reported leaves no segment files behind.
SplitEncode::~SplitEncode() {
    const std::lock_guard guard(lock_);
    if (done_ < ranges_.size()) {
        removeSegments();
    }
}

uint64_t SplitEncode::bytesOf(size_t segment) const {
    // Four bytes per pair: a range from pair 1000 to pair 3000 counts 8000 bytes.
    return (ranges_[segment].endPair - ranges_[segment].firstPair) * 4;
}

std::string SplitEncode::segmentPath(size_t segment) const {
    return segmentFilePath(basePath_, segment);
}

std::vector<std::string> SplitEncode::segmentPaths() const {
    std::vector<std::string> paths;
    for (size_t k = 0; k < ranges_.size(); ++k) {
        paths.push_back(segmentPath(k));
    }
    return paths;
}

bool SplitEncode::segmentDone(size_t segment, const EncodeOutcome& outcome) {
    const std::lock_guard guard(lock_);
    outcomes_[segment] = outcome;
    // The count reaches the total in exactly one call, because the increment and the comparison
    // happen under the lock.
    return ++done_ == ranges_.size();
}

std::optional<EncodeOutcome> SplitEncode::problem() const {
    const std::lock_guard guard(lock_);
    std::vector<EncodeOutcome> told;
    for (const std::optional<EncodeOutcome>& outcome : outcomes_) {
        told.push_back(outcome.value_or(EncodeOutcome()));  // none told: a failure
    }
    const EncodeOutcome* problem = segmentsProblem(told);
    // Copied out here because `problem` points into `told`, which is gone on return.
    return problem != nullptr ? std::optional(*problem) : std::nullopt;
}

void SplitEncode::removeSegments() const {
    for (size_t k = 0; k < ranges_.size(); ++k) {
        // The result is ignored, so a segment file that was never written is simply skipped.
        std::remove(segmentPath(k).c_str());
    }
}

std::vector<TrackJob> splitForEncoders(const TrackJob& job, int encoders) {
    if (encoders < 2) {
        return {job};
    }
    // A WAV that cannot be sized is encoded whole: its encode says why not.
    std::vector<SegmentRange> ranges = planWavSegments(job.basePath + ".wav", encoders);
    // Fewer than two ranges leaves nothing to share, so the track goes out as a single job.
    if (ranges.size() < 2) {
        return {job};
    }
    const auto split = std::make_shared<SplitEncode>(job.basePath, std::move(ranges));
    std::vector<TrackJob> jobs;
    for (size_t k = 0; k < split->count(); ++k) {
        // Each segment job copies every option and the tag of the whole job, and differs only in
        // `split` and `segment`.
        TrackJob segment = job;
        segment.split = split;
        segment.segment = k;
        jobs.push_back(std::move(segment));
    }
    return jobs;
}

}  // namespace tonvale::pipeline
