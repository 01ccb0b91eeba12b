#include "encode_worker.h"

#include <utility>

EncodeWorker::EncodeWorker(Mp3Encoder encoder) : encoder_(std::move(encoder)) {}

EncodeWorker::~EncodeWorker() {
    stopAndJoin();
}

bool EncodeWorker::startWithJob(MessageTarget* panel, const TrackJob& firstJob) {
    notifier_.setTarget(panel);
    append(firstJob);
    setSleepInterval(0);
    setPriority(-3, -3);
    return start();
}

bool EncodeWorker::append(const TrackJob& job) {
    const auto guard = lockState();
    if (!isRunningLocked()) {
        return false;
    }
    jobs_.push_back(job);
    return true;
}

bool EncodeWorker::takeNextJob(TrackJob& job) {
    const auto guard = lockState();
    if (currentIndex_ >= jobs_.size()) {
        // Deciding and refusing further jobs are one step, so an append
        // either lands before it (and is encoded) or is refused.
        clearRunningLocked();
        return false;
    }
    job = jobs_[currentIndex_];  // never keep a reference: appends move the list
    return true;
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
        ++currentIndex_;
    }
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
