// One track's encode split into segments that several encode workers do at
// once (see encode/segmented_encode.h): the track of a run that would
// otherwise be encoded alone at its end while the other encoders idle. The
// worker that finishes the last segment joins them into the track's MP3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "encode/encode_outcome.h"
#include "encode/segmented_encode.h"

namespace tonvale::pipeline {

struct TrackJob;

class SplitEncode {
  public:
    SplitEncode(std::string basePath, std::vector<tonvale::encode::SegmentRange> ranges);
    // Removes the segment files of a split that was never joined (its
    // encoding was stopped before every segment was taken).
    ~SplitEncode();
    SplitEncode(const SplitEncode&) = delete;
    SplitEncode& operator=(const SplitEncode&) = delete;

    size_t count() const { return ranges_.size(); }
    const tonvale::encode::SegmentRange& range(size_t segment) const { return ranges_[segment]; }
    // The audio bytes of the segment, which it counts as in the queue.
    uint64_t bytesOf(size_t segment) const;
    // Where the segment's encode is kept until the join: beside the track's
    // files, under a name no finished file has.
    std::string segmentPath(size_t segment) const;
    std::vector<std::string> segmentPaths() const;

    // Notes what became of `segment`'s encode; true for the one call that
    // completes the set: that worker joins (or reports the problem).
    bool segmentDone(size_t segment, const tonvale::encode::EncodeOutcome& outcome);
    // Once complete: the outcome of the first segment that failed, else of
    // the first that was cancelled; none when every one was encoded.
    std::optional<tonvale::encode::EncodeOutcome> problem() const;
    // Deletes the segment files (after a problem; the join deletes its own).
    void removeSegments() const;

  private:
    std::string basePath_;
    std::vector<tonvale::encode::SegmentRange> ranges_;
    mutable std::mutex lock_;
    std::vector<std::optional<tonvale::encode::EncodeOutcome>> outcomes_;  // under lock_
    size_t done_ = 0;                                                      // under lock_
};

// The jobs of `job`'s encode for `encoders` encoders: the job itself, or one
// job per segment of its WAV when it is long enough to be shared.
std::vector<TrackJob> splitForEncoders(const TrackJob& job, int encoders);

}  // namespace tonvale::pipeline
