// The second stage of the pipeline: encodes ripped tracks on its own thread,
// first the one it is started with, then those it takes from an EncodeQueue
// shared with the other encode workers (`shareQueue`), each taking the next
// track when it is free. The user-interface thread keeps pushing tracks into
// the queue; a worker that finds it empty leaves it and finishes, and the
// queue refuses tracks once every worker has left, so every track is either
// encoded by exactly one worker or refused, never lost.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "encode/mp3_encoder.h"
#include "encode_queue.h"
#include "message_target.h"
#include "notifying_worker.h"
#include "track_job.h"
#include "track_options.h"

namespace tonvale::pipeline {

// The encoder's parameters for a file of `options` under `basePath` (without
// extension) with `tags`, its progress told to `progress` with `userData`;
// where the outcome goes is the caller's to say.
tonvale::encode::EncodeParams encodeParamsOf(const TrackOptions& options, std::string basePath,
                                             std::optional<Id3Tags> tags,
                                             tonvale::common::ProgressCallback progress,
                                             void* userData);

class EncodeWorker : public NotifyingWorker {
  public:
    explicit EncodeWorker(tonvale::encode::Mp3Encoder encoder = tonvale::encode::Mp3Encoder());
    ~EncodeWorker() override;

    // Before the thread starts: take later jobs from `queue`, shared with
    // other workers. Without it the worker has a queue of its own that no
    // one else sees, and encodes only its first job.
    void shareQueue(std::shared_ptr<EncodeQueue> queue);

    // Encodes `firstJob` first, whatever else waits in the queue, and starts
    // the thread; false when no thread could be created. Called once, on
    // the user-interface thread.
    bool startWithJob(MessageTarget* panel, const TrackJob& firstJob);

  protected:
    void run() override;

  private:
    // The first job, then the queue's next; when there is none, the worker
    // leaves the queue and false is returned.
    bool takeNextJob(TrackJob& job);
    // Leaves the queue once, whichever way the worker ends.
    void leaveQueue();
    // Encodes the segment `job` is, and joins the track when it is the last
    // of its split to be done: true when the track's `outcome` is then known.
    bool encodeSegment(const TrackJob& job, tonvale::encode::EncodeParams params,
                       tonvale::encode::EncodeOutcome& outcome);

    std::optional<TrackJob> firstJob_;  // set before the thread starts, then its own
    std::shared_ptr<EncodeQueue> queue_ = std::make_shared<EncodeQueue>();
    bool inQueue_ = true;  // joined and not yet left; under the worker's lock
    tonvale::encode::Mp3Encoder encoder_;
};

}  // namespace tonvale::pipeline
