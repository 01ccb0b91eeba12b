#include "encode_worker.h"

#include <utility>

EncodeWorker::EncodeWorker(Mp3Encoder encoder) : encoder_(std::move(encoder)) {
    // A worker counts as one that takes jobs from the moment it is made.
    queue_->join();
}

EncodeWorker::~EncodeWorker() {
    stopAndJoin();
    // A worker stopped before its first pass, or never started, still
    // counts as one that takes jobs until it leaves.
    leaveQueue();
}

void EncodeWorker::shareQueue(std::shared_ptr<EncodeQueue> queue) {
    const auto guard = lockState();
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
        leaveQueue();
        return false;
    }
    return true;
}

bool EncodeWorker::takeNextJob(TrackJob& job) {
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

void EncodeWorker::run() {
    notifier_.postStatus(0, EVENT_INIT);
    int32_t lastRequestIndex = 0;
    TrackJob job;
    while (takeNextJob(job)) {
        EncodeParams params;
        params.progress = &EncodeWorker::progressCallback;
        params.userData = this;
        params.basePath = job.basePath;
        params.bitrate = job.bitrate;
        params.variableRate = job.variableRate ? 1 : 0;
        params.maxRate = job.maxRate;
        params.keepWav = job.keepWav ? 1 : 0;
        params.tags = job.tags;

        EncodeOutcome outcome;
        params.outcome = &outcome;

        notifier_.postTrackStarted(job);
        encoder_.encode(params);
        if (outcomes_ != nullptr) {
            outcomes_->recordEncode(job.requestIndex, job.trackIndex, std::move(outcome));
        }
        notifier_.postTrackFinished(job);
        lastRequestIndex = job.requestIndex;
        if (isStopRequested()) {
            break;
        }
    }
    leaveQueue();
    notifier_.postAllFinished(lastRequestIndex);
    clearRunning();
}

std::optional<std::string> EncodeWorker::statusText(uint16_t word, int32_t number) {
    return status_.update(word, number);
}

bool EncodeWorker::progressCallback(uint32_t done, int32_t total, void* userData) {
    if (userData == nullptr) {
        return true;
    }
    auto* self = static_cast<EncodeWorker*>(userData);
    if (self->isStopRequested()) {
        return false;
    }
    self->notifier_.progress(done, total);
    return true;
}
