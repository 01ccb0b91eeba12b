#include "coordinator.h"

#include <cstdlib>
#include <utility>

#include "notifications.h"
#include "string_table.h"

// Posts a worker's notifications with the worker's sender tag.
class Coordinator::WorkerChannel final : public MessageTarget {
  public:
    WorkerChannel(TaggedMessageQueue& queue, uint32_t sender) : queue_(queue), sender_(sender) {}
    void post(uint32_t message, uint32_t wParam, uint32_t lParam) noexcept override {
        queue_.postTagged(sender_, message, wParam, lParam);
    }

  private:
    TaggedMessageQueue& queue_;
    uint32_t sender_;
};

namespace {

StatusWords statusWords() {
    return {strings::text(strings::IDS_INITING), strings::text(strings::IDS_DONE),
            strings::text(strings::IDS_TRACK)};
}

}  // namespace

std::unique_ptr<RipWorker> WorkerFactory::makeRipWorker() {
    return std::make_unique<RipWorker>();
}

std::unique_ptr<EncodeWorker> WorkerFactory::makeEncodeWorker() {
    return std::make_unique<EncodeWorker>();
}

Coordinator::Coordinator(CoordinatorView& view, TaggedMessageQueue& queue, RequestList& requests,
                         std::unique_ptr<WorkerFactory> factory)
    : view_(view), queue_(queue), requests_(requests), factory_(std::move(factory)) {}

Coordinator::~Coordinator() {
    shutdown();
}

void Coordinator::startClicked() {
    if (ripWorker_ || encodeWorker_) {
        // A stop: the requests take effect when they are handled, in order
        // with the workers' own messages.
        if (ripWorker_) {
            postStopRequest(ripWorker_.sender, MSG_RIP_STATUS);
        }
        if (encodeWorker_) {
            postStopRequest(encodeWorker_.sender, MSG_ENCODE_STATUS);
            encodeStopRequested_ = true;
        }
        return;
    }
    startRip();
}

void Coordinator::stopEncodeClicked() {
    if (encodeWorker_) {
        postStopRequest(encodeWorker_.sender, MSG_ENCODE_STATUS);
        encodeStopRequested_ = true;
    }
}

void Coordinator::startRip() {
    const RipSettings settings = view_.takeRipSettings();
    ripWorker_.sender = nextSender_++;
    ripWorker_.channel = makeChannel(ripWorker_.sender);
    ripWorker_.worker = factory_->makeRipWorker();
    if (!ripWorker_) {
        return;
    }
    ripWorker_.worker->setStatusWords(statusWords());
    ripWorker_.worker->setOutcomes(&outcomes_);
    RipRequest request;
    request.set(static_cast<int32_t>(requests_.size()), settings.beginDir + "/" + settings.prefix,
                settings.fullTrack, std::atoi(settings.sample.c_str()),
                std::atoi(settings.fade.c_str()), std::atoi(settings.bitrate.c_str()),
                std::atoi(settings.maxRate.c_str()), settings.variableRate, settings.keepWav);
    if (ripWorker_.worker->startWithRequest(ripWorker_.channel.get(), request)) {
        view_.setStartText(kStopText);
        requests_.push_back(std::move(request));
        isRipping_ = true;
    } else {
        dispose(ripWorker_);
    }
}

void Coordinator::handleMessage(uint32_t sender, uint32_t message, uint32_t wParam,
                                uint32_t lParam) {
    switch (message) {
        case MSG_RIP_STATUS:
            handleRipStatus(sender, wParam, lParam);
            break;
        case MSG_ENCODE_STATUS:
            handleEncodeStatus(sender, wParam, lParam);
            break;
        case MSG_RIP_PROGRESS:
            if (isRipping_) {
                view_.setRipProgress(progressBarPosition(wParam, static_cast<int32_t>(lParam)));
            }
            break;
        case MSG_ENCODE_PROGRESS:
            if (isEncoding_) {
                view_.setEncodeProgress(progressBarPosition(wParam, static_cast<int32_t>(lParam)));
            }
            break;
        case MSG_REFRESH_TITLE:
            refreshTitle();
            break;
        default:
            break;
    }
}

void Coordinator::handleRipStatus(uint32_t sender, uint32_t wParam, uint32_t lParam) {
    const StatusMessage status = classifyStatus(wParam, lParam);
    const bool fromCurrent = ripWorker_ && sender == ripWorker_.sender;
    switch (status.event) {
        case StatusEvent::AllFinished:
            if (!fromCurrent) {
                return;  // a worker already disposed of, or a stop request for it
            }
            if (isRipping_) {
                const std::string done =
                    ripWorker_.worker->statusText(STATUS_DONE, status.number).value_or("");
                view_.setRipProgress(0);
                view_.setStartText(kStartText);
                view_.setRipStatus(done);
                isRipping_ = false;
                refreshTitle();
            }
            dispose(ripWorker_);
            break;
        case StatusEvent::TrackFinished:
            // Whether or not its worker still exists, a track that was ripped
            // goes on to the encode side. One whose rip failed, was cancelled
            // or was skipped has no WAV of this run: encoding would take
            // whatever file of that name is there, perhaps another disc's.
            handOn(wParam & 0xFFFF, wParam >> 16);
            break;
        case StatusEvent::StatusChange:
            if (fromCurrent) {
                view_.setRipStatus(
                    ripWorker_.worker->statusText(status.word, status.number).value_or(""));
                refreshTitle();
            }
            view_.setRipProgress(0);
            break;
    }
}

void Coordinator::handleEncodeStatus(uint32_t sender, uint32_t wParam, uint32_t lParam) {
    const StatusMessage status = classifyStatus(wParam, lParam);
    const bool fromCurrent = encodeWorker_ && sender == encodeWorker_.sender;
    switch (status.event) {
        case StatusEvent::AllFinished: {
            if (!fromCurrent) {
                return;
            }
            if (isEncoding_) {
                const std::string done =
                    encodeWorker_.worker->statusText(STATUS_DONE, status.number).value_or("");
                view_.setEncodeProgress(0);
                view_.setStopEncodeVisible(false);
                view_.setEncodeStatus(done);
                isEncoding_ = false;
                refreshTitle();
            }
            const bool stopped = encodeStopRequested_;
            dispose(encodeWorker_);
            if (stopped) {
                heldJobs_.clear();  // stopping the encoding drops its queue
            } else {
                startHeldJobs();
            }
            break;
        }
        case StatusEvent::TrackFinished:
            break;
        case StatusEvent::StatusChange:
            if (fromCurrent) {
                view_.setEncodeStatus(
                    encodeWorker_.worker->statusText(status.word, status.number).value_or(""));
                refreshTitle();
            }
            view_.setEncodeProgress(0);
            break;
    }
}

void Coordinator::handOn(uint32_t requestIndex, uint32_t trackIndex) {
    if (requestIndex >= requests_.size() || trackIndex >= requests_[requestIndex].jobs.size()) {
        return;  // not a job of this run: nothing to hand on
    }
    const TrackJob job = requests_[requestIndex].jobs[trackIndex];
    const std::optional<RipOutcome> ripped = outcomes_.of(job.requestIndex, job.trackIndex).rip;
    if (!ripped || !ripped->wroteFile()) {
        return;
    }
    if (!isEncoding_) {
        startEncodeWorker(job);
    } else if (!heldJobs_.empty() || !encodeWorker_.worker->append(job)) {
        // The worker is finishing: keep the job, in order, for its successor.
        heldJobs_.push_back(job);
    }
}

bool Coordinator::startEncodeWorker(const TrackJob& firstJob) {
    encodeWorker_.sender = nextSender_++;
    encodeWorker_.channel = makeChannel(encodeWorker_.sender);
    encodeWorker_.worker = factory_->makeEncodeWorker();
    encodeStopRequested_ = false;
    if (!encodeWorker_) {
        return false;
    }
    encodeWorker_.worker->setStatusWords(statusWords());
    encodeWorker_.worker->setOutcomes(&outcomes_);
    if (!encodeWorker_.worker->startWithJob(encodeWorker_.channel.get(), firstJob)) {
        dispose(encodeWorker_);
        return false;
    }
    view_.setStopEncodeVisible(true);
    isEncoding_ = true;
    return true;
}

void Coordinator::startHeldJobs() {
    while (!heldJobs_.empty() && !isEncoding_) {
        const TrackJob first = heldJobs_.front();
        heldJobs_.pop_front();
        startEncodeWorker(first);  // a failed start loses only this track's encode
    }
    while (isEncoding_ && !heldJobs_.empty() && encodeWorker_.worker->append(heldJobs_.front())) {
        heldJobs_.pop_front();
    }
}

void Coordinator::refreshTitle() {
    if (!view_.isMinimised()) {
        return;
    }
    std::string title = kTitle;
    bool withRip = false;
    if (ripWorker_) {
        title += " - " + strings::text(strings::IDS_RIPPING) + " " +
                 ripWorker_.worker->statusText(STATUS_QUERY, 0).value_or("");
        withRip = true;
    }
    if (encodeWorker_) {
        title += (withRip ? ", " : " - ") + strings::text(strings::IDS_ENCODING) + " " +
                 encodeWorker_.worker->statusText(STATUS_QUERY, 0).value_or("");
    }
    view_.setTitle(title);
}

void Coordinator::shutdown() {
    dispose(ripWorker_);
    dispose(encodeWorker_);
    heldJobs_.clear();
}

void Coordinator::postStopRequest(uint32_t sender, uint32_t message) {
    queue_.postTagged(sender, message, 0, EVENT_ALL_FINISHED);
}

std::unique_ptr<Coordinator::WorkerChannel> Coordinator::makeChannel(uint32_t sender) {
    return std::make_unique<WorkerChannel>(queue_, sender);
}

template <typename Worker>
void Coordinator::dispose(Slot<Worker>& slot) {
    if (slot.worker) {
        slot.worker->stopAndJoin();
    }
    slot.worker.reset();
    slot.channel.reset();  // the worker has stopped posting through it
}
