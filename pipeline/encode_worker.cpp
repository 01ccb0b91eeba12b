/*
 * Runs one encode worker's thread. It encodes the job given to startWithJob first, then takes
 * tracks from the shared EncodeQueue until none waits or a stop is asked. inQueue_, under the
 * worker's lock, records membership, so each exit drops the queue's worker count once: a failed
 * start, an empty queue, a stop or destruction. A split track is finished by whichever worker
 * completes its last segment.
 */
#include "encode_worker.h"

#include <utility>

#include "split_encode.h"

using namespace tonvale::encode;
using namespace tonvale::common;

namespace tonvale::pipeline {

EncodeParams encodeParamsOf(const TrackOptions& options, std::string basePath,
                            std::optional<Id3Tags> tags, ProgressCallback progress,
                            void* userData) {
    EncodeParams params;
    params.progress = progress;
    params.userData = userData;
    params.basePath = std::move(basePath);
    params.bitrate = options.bitrate;
    params.variableRate = options.variableRate ? 1 : 0;
    params.maxRate = options.maxRate;
    params.keepWav = options.keepWav ? 1 : 0;
    params.tags = std::move(tags);
    return params;
}

// The default queue_ and inQueue_ = true make the worker a member of its own queue, which this
// join matches.
EncodeWorker::EncodeWorker(Mp3Encoder encoder)
    : NotifyingWorker(MSG_ENCODE_STATUS, MSG_ENCODE_PROGRESS), encoder_(std::move(encoder)) {
    // A worker counts as one that takes jobs from the moment it is made.
    queue_->join();
}

EncodeWorker::~EncodeWorker() {
    // Once the thread is joined, run has left if it ran; leaveQueue then only covers a worker that
    // never took a pass.
    stopAndJoin();
    // A worker stopped before its first pass, or never started, still
    // counts as one that takes jobs until it leaves.
    leaveQueue();
}

void EncodeWorker::shareQueue(std::shared_ptr<EncodeQueue> queue) {
    const auto guard = lockState();
    // Leaves the old queue first, so its count keeps no worker that will never take from it.
    if (inQueue_) {
        queue_->leave();
    }
    queue_ = std::move(queue);
    queue_->join();
    inQueue_ = true;
}

bool EncodeWorker::startWithJob(MessageTarget* panel, const TrackJob& firstJob) {
    notifier_.setTarget(panel);
    firstJob_ = firstJob;
    setSleepInterval(0);
    if (!start()) {
        // A thread that never starts would never take or leave; leaving here stops the queue
        // accepting tracks for it.
        leaveQueue();
        return false;
    }
    return true;
}

bool EncodeWorker::takeNextJob(TrackJob& job) {
    // The first job needs no lock: it is set before the thread starts and read only by this
    // thread.
    if (firstJob_) {
        job = std::move(*firstJob_);
        firstJob_.reset();
        return true;
    }
    const auto guard = lockState();
    if (!inQueue_) {
        return false;
    }
    if (!queue_->takeOrLeave(job)) {
        // takeOrLeave has already left, so only the flag is cleared and a later leaveQueue does
        // nothing.
        inQueue_ = false;
        return false;
    }
    return true;
}

void EncodeWorker::leaveQueue() {
    const auto guard = lockState();
    if (inQueue_) {
        queue_->leave();
        inQueue_ = false;
    }
}

bool EncodeWorker::encodeSegment(const TrackJob& job, EncodeParams params, EncodeOutcome& outcome) {
    SplitEncode& split = *job.split;
    encoder_.encodeSegment(params, split.range(job.segment), split.segmentPath(job.segment));
    if (!split.segmentDone(job.segment, outcome)) {
        return false;  // another worker finishes the track
    }
    if (std::optional<EncodeOutcome> problem = split.problem()) {
        // The WAV stays for another try, as after any encode that failed.
        split.removeSegments();
        outcome = std::move(*problem);
        return true;
    }
    // Joining takes a moment beside encoding: it goes unmeasured.
    params.progress = nullptr;
    encoder_.joinSegments(params, split.segmentPaths());
    return true;
}

void EncodeWorker::run() {
    notifier_.postStatus(0, EVENT_INIT);
    int32_t lastRequestIndex = 0;
    TrackJob job;
    while (takeNextJob(job)) {
        EncodeParams params = encodeParamsOf(job, job.basePath, job.tags,
                                             &EncodeWorker::progressCallback, callbackData());
        EncodeOutcome outcome;
        params.outcome = &outcome;

        notifier_.postTrackStarted(job);
        bool trackDone = true;
        if (job.split) {
            trackDone = encodeSegment(job, params, outcome);
        } else {
            encoder_.encode(params);
        }
        if (trackDone) {
            // With no outcomes_, nothing is recorded but the finish is still posted.
            if (outcomes_ != nullptr) {
                outcomes_->recordEncode(job.requestIndex, job.trackIndex, std::move(outcome));
            }
            notifier_.postTrackFinished(job);
        }
        lastRequestIndex = job.requestIndex;
        // A stop is checked only after a track's encode returns.
        if (isStopRequested()) {
            break;
        }
    }
    leaveQueue();
    notifier_.postAllFinished(lastRequestIndex);
    clearRunning();
}

}  // namespace tonvale::pipeline
