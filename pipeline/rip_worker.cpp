#include "rip_worker.h"

RipWorker::RipWorker(const CdromApi& api) : drive_(api) {}

RipWorker::~RipWorker() {
    stopAndJoin();
    releaseDrive();
}

bool RipWorker::startWithRequest(MessageTarget* panel, RipRequest& request) {
    notifier_.setTarget(panel);
    notifier_.postStatus(0, EVENT_INIT);

    const int trackCount = drive_.open();
    driveHeld_ = drive_.handle() != 0;
    if (trackCount < 1) {
        releaseDrive();
        return false;
    }
    request.disc = {drive_.deviceName(), discTocOf(drive_)};
    for (int32_t i = 0; i < trackCount; ++i) {
        const TrackJob job = request.jobForTrack(i);
        request.jobs.push_back(job);
        jobs_.push_back(job);
    }
    setSleepInterval(0);
    if (!start()) {
        releaseDrive();
        return false;
    }
    return true;
}

void RipWorker::run() {
    int32_t lastRequestIndex = 0;
    while (currentIndex_ < jobs_.size()) {
        const TrackJob& job = jobs_[currentIndex_];
        RipParams params;
        params.progress = &RipWorker::progressCallback;
        params.userData = this;
        params.basePath = job.basePath;
        params.useSample = job.fullTrack ? 0 : 1;
        params.sampleSecs = job.sampleSecs;
        params.fadeSecs = job.fadeSecs;
        params.trackIndex = job.trackIndex;
        params.readOffset = job.readOffset;

        RipOutcome outcome;
        params.outcome = &outcome;

        notifier_.postTrackStarted(job);
        if (drive_.isDataTrack(job.trackIndex)) {
            // Data read as audio is full-scale noise; its number stays taken,
            // so the audio tracks keep their numbers by position.
            outcome.result = RipOutcome::Result::SkippedDataTrack;
            outcome.failure = RipOutcome::Failure::None;
        } else {
            drive_.ripTrack(params);
        }
        if (outcomes_ != nullptr) {
            outcomes_->recordRip(job.requestIndex, job.trackIndex, std::move(outcome));
        }
        notifier_.postTrackFinished(job);
        lastRequestIndex = job.requestIndex;
        if (isStopRequested()) {
            break;
        }
        ++currentIndex_;
    }
    releaseDrive();
    notifier_.postAllFinished(lastRequestIndex);
    clearRunning();
}

std::optional<std::string> RipWorker::statusText(uint16_t word, int32_t number) {
    return status_.update(word, number);
}

bool RipWorker::progressCallback(uint32_t done, int32_t total, void* userData) {
    if (userData == nullptr) {
        return true;
    }
    auto* self = static_cast<RipWorker*>(userData);
    if (self->isStopRequested()) {
        return false;
    }
    self->notifier_.progress(done, total);
    return true;
}

void RipWorker::releaseDrive() {
    if (driveHeld_) {
        drive_.close();
        driveHeld_ = false;
    }
}
