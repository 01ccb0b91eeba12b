#include "rip_worker.h"

#include <sys/stat.h>

#include "in_order_thread.h"
#include "lookup/online_lookup.h"
#include "rip/hidden_audio.h"
#include "track_tags.h"

using namespace tonvale::rip;

namespace tonvale::pipeline {

namespace {

// Whether anything at all (a file, a folder, a link) has `path`.
bool somethingAt(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::vector<std::string> RipWorker::filesTheRunWrites(const RipRequest& request,
                                                      const std::vector<TrackJob>& jobs) {
    std::vector<std::string> paths;
    for (const TrackJob& job : jobs) {
        // A data track's names are never written.
        if (!drive_.isDataTrack(job.trackIndex)) {
            paths.push_back(job.basePath + ".wav");
            paths.push_back(job.basePath + ".mp3");
        }
    }
    if (aftercare_) {
        for (std::string& path : aftercare_->filesOfTheRun(jobs)) {
            paths.push_back(std::move(path));
        }
    }
    for (std::string& path : request.runFilesBesideTracks()) {
        paths.push_back(std::move(path));
    }
    return paths;
}

RipWorker::RipWorker(const CdromApi& api, std::unique_ptr<TrackAftercare> aftercare)
    : NotifyingWorker(MSG_RIP_STATUS, MSG_RIP_PROGRESS),
      drive_(api),
      aftercare_(std::move(aftercare)) {}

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
    request.disc.source = drive_.deviceName();
    request.disc.drive = drive_.driveIdentity();
    request.takeDriveOffset(request.disc.drive);
    request.disc.toc = discTocOf(drive_);
    request.disc.musicBrainzId =
        request.disc.toc.isValid() ? musicBrainzId(request.disc.toc) : std::string();
    // The names and tags of the jobs take the text the network gives.
    request.disc.lookup =
        lookUpDiscOnline(request.disc.toc, textInUtf8(drive_.discText()), request.lookup);
    request.disc.text = request.disc.lookup.text;
    // Stopped while the network was asked: the run ends before its first
    // read, as a stop before the first track would end it.
    stoppedBeforeFirstTrack_ = request.disc.lookup.cancelled;
    request.disc.hiddenAudio = HiddenAudio::None;
    if (request.ripHiddenTrack) {
        // Read with the offset the rip will use, so that what is found is
        // what track 0 would hold. A stretch that cannot be read is ripped,
        // so that the rip says so rather than the audio going unmentioned.
        const uint32_t leadOut = readAddress(drive_.toc().tracks[trackCount].addr);
        request.disc.hiddenAudio = scanHiddenAudio(
            drive_.api(), drive_.handle(), drive_.hiddenFrames(), request.readOffset, leadOut);
    }
    const bool withHiddenTrack = request.disc.hiddenAudio == HiddenAudio::Audio ||
                                 request.disc.hiddenAudio == HiddenAudio::Unreadable;
    const std::vector<TrackJob> jobs = request.jobsForTracks(trackCount, withHiddenTrack);
    // Names depend on the disc, so files in the way are known only now,
    // before the first track is read.
    if (!request.replaceFiles) {
        request.filesInTheWay.clear();
        for (const std::string& path : filesTheRunWrites(request, jobs)) {
            if (somethingAt(path)) {
                request.filesInTheWay.push_back(path);
            }
        }
        if (!request.filesInTheWay.empty()) {
            releaseDrive();
            return false;
        }
    }
    request.jobs.insert(request.jobs.end(), jobs.begin(), jobs.end());
    jobs_.insert(jobs_.end(), jobs.begin(), jobs.end());
    setSleepInterval(0);
    if (!start()) {
        releaseDrive();
        return false;
    }
    return true;
}

void RipWorker::run() {
    int32_t lastRequestIndex = currentIndex_ < jobs_.size() ? jobs_[currentIndex_].requestIndex : 0;
    // What follows a track's rip, beside the next reads when it takes long.
    InOrderThread aside;
    const bool finishAside =
        aftercare_ && !jobs_.empty() && aftercare_->finishesAside(jobs_.front());
    while (currentIndex_ < jobs_.size() && !stoppedBeforeFirstTrack_) {
        const TrackJob& job = jobs_[currentIndex_];
        RipParams params;
        params.progress = &RipWorker::progressCallback;
        params.userData = callbackData();
        params.basePath = job.basePath;
        params.useSample = job.fullTrack ? 0 : 1;
        params.sampleSecs = job.sampleSecs;
        params.fadeSecs = job.fadeSecs;
        params.trackIndex = job.trackIndex;
        params.readOffset = job.readOffset;
        params.secureRead = job.secureRead;
        params.verify = job.verify;
        params.maxRetries = job.maxRetries;
        // Reads that differ are read again within the same budget as reads
        // that fail.
        params.verifyRereads = job.maxRetries;
        // A stop takes effect between two drive reads, not only after the
        // chunk in hand: inside a bad stretch a chunk can take minutes.
        params.stopRequested = [this] { return isStopRequested(); };

        RipOutcome outcome;
        params.outcome = &outcome;
        std::any prepared;

        notifier_.postTrackStarted(job);
        if (drive_.isDataTrack(job.trackIndex)) {
            // Data read as audio is full-scale noise; its number stays taken,
            // so the audio tracks keep their numbers by position.
            outcome.result = RipOutcome::Result::SkippedDataTrack;
            outcome.failure = RipOutcome::Failure::None;
        } else if (!aftercare_ ||
                   aftercare_->prepareTrack(drive_, job, params, &RipWorker::stopCallback,
                                            callbackData(), prepared)) {
            drive_.ripTrack(params);
        } else {
            outcome.result = RipOutcome::Result::Cancelled;
            outcome.failure = RipOutcome::Failure::None;
        }
        const bool cutShort = outcome.result == RipOutcome::Result::Cancelled;
        // Without its disc the run cannot go on: every later track would
        // fail the same way. The tracks already ripped are encoded all the
        // same; the run counts as stopped at this track.
        const bool discLost = outcome.lostTheDisc();
        // The track goes on to its encode only once its aftercare is done.
        auto finish = [this, job, outcome = std::move(outcome),
                       prepared = std::move(prepared)]() mutable {
            std::any note = aftercare_ ? aftercare_->finishTrack(job, outcome, std::move(prepared))
                                       : std::any();
            if (outcomes_ != nullptr) {
                outcomes_->recordAftercare(job.requestIndex, job.trackIndex, std::move(note));
                outcomes_->recordRip(job.requestIndex, job.trackIndex, std::move(outcome));
            }
            notifier_.postTrackFinished(job);
        };
        if (finishAside) {
            aside.run(std::move(finish));
        } else {
            finish();
        }
        lastRequestIndex = job.requestIndex;
        // A stop that comes once this track is through leaves it done: after
        // the last one, every track was ripped and the run is whole.
        const bool stop = isStopRequested();
        if (discLost) {
            break;
        }
        if (!stop || !cutShort) {
            ++currentIndex_;
        }
        if (stop) {
            break;
        }
    }
    releaseDrive();
    aside.finish();
    const TrackAftercare::RunStep step = aftercare_ && !jobs_.empty()
                                             ? aftercare_->runStep(jobs_.front())
                                             : TrackAftercare::RunStep::None;
    if (step != TrackAftercare::RunStep::None) {
        const TrackJob& job = jobs_.front();
        if (step == TrackAftercare::RunStep::Announced) {
            notifier_.postReelStarted(job.requestIndex);
        }
        const bool stopped = currentIndex_ < jobs_.size();
        // A stop that came once the last track was through left the run
        // whole: that stop does not cancel the reel's encoding either (its
        // progress goes unposted: the worker is being disposed of), while one
        // that comes during it still does.
        void* const reelStops = stopped || !isStopRequested() ? callbackData() : nullptr;
        std::any note =
            aftercare_->finishRun(job, stopped, &RipWorker::progressCallback, reelStops);
        if (outcomes_ != nullptr) {
            outcomes_->recordRunAftercare(job.requestIndex, std::move(note));
        }
    }
    notifier_.postAllFinished(lastRequestIndex);
    clearRunning();
}

void RipWorker::releaseDrive() {
    if (driveHeld_) {
        drive_.close();
        driveHeld_ = false;
    }
}

}  // namespace tonvale::pipeline
