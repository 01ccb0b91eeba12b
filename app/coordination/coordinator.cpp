#include "coordinator.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "app/resources/string_table.h"

using namespace tonvale::pipeline;
using namespace tonvale::encode;
using namespace tonvale::rip;

namespace tonvale::coordination {

namespace {

StatusWords statusWords() {
    return {strings::text(strings::IDS_INITING), strings::text(strings::IDS_DONE),
            strings::text(strings::IDS_TRACK), strings::text(strings::IDS_REEL)};
}

// The row's closing text as the worker words it.
template <typename Worker>
std::string doneText(Worker& worker, int32_t number, const TrackProblems& problems) {
    return doneText(worker.statusText(STATUS_DONE, number).value_or(""), problems);
}

}  // namespace

Coordinator::Coordinator(CoordinatorView& view, TaggedMessageQueue& queue, RequestList& requests,
                         std::unique_ptr<WorkerFactory> factory)
    : view_(view),
      queue_(queue),
      requests_(requests),
      factory_(std::move(factory)),
      pool_({*factory_, outcomes_, queue_, tags_, background_}, statusWords(),
            {[this] { encoderStarted(); }, [this](const TrackJob& job) { encodeNotStarted(job); }}),
      finisher_(requests_, outcomes_, background_,
                [this](const std::string& problem) { view_.showProblem(problem); }),
      background_(queue_) {}

Coordinator::~Coordinator() {
    shutdown();
}

void Coordinator::startClicked() {
    if (shutDown_) {
        return;
    }
    if (startHeld_) {
        // A second press withdraws a start that waits for the last run's end.
        startHeld_ = false;
        view_.setStartText(kStartText);
        return;
    }
    if (isOpening()) {
        stopWhenOpened_ = true;      // the worker is not ours to stop until then
        lookupCancel_->store(true);  // but a lookup is, and a question waiting for the user
        return;
    }
    if (ripWorker_ || !pool_.empty()) {
        // A stop: the requests take effect when they are handled, in order
        // with the workers' own messages.
        if (ripWorker_) {
            queue_.postTagged(ripWorker_.sender, MSG_RIP_STATUS, 0, EVENT_ALL_FINISHED);
        }
        stopEncodeClicked();
        return;
    }
    if (!runOver()) {
        // The last run is still ending: its workers are being joined, its
        // files tagged, its log and playlist not yet written. The new run
        // would take their place and write files of the same names, so it
        // starts once that run has ended.
        startHeld_ = true;
        view_.setStartText(kStopText);
        return;
    }
    startRip();
}

void Coordinator::startRip() {
    const RipSettings settings = view_.takeRipSettings();
    ripWorker_.sender = tags_.next();
    ripWorker_.channel = std::make_shared<WorkerChannel>(queue_, ripWorker_.sender, true);
    ripWorker_.worker = factory_->makeRipWorker();
    if (!ripWorker_) {
        return;
    }
    ripWorker_.worker->setStatusWords(statusWords());
    ripWorker_.worker->setOutcomes(&outcomes_);
    ripWorker_.worker->setNiceIncrement(settings.workerNice);
    pool_.setUp(encodeWorkerCount(settings.encodeJobs), settings.workerNice);
    lookupCancel_ = std::make_shared<std::atomic<bool>>(false);
    RipRequest request = ripRequestOf(settings, static_cast<int32_t>(requests_.size()),
                                      [cancel = lookupCancel_] { return cancel->load(); });
    finisher_.begin(request.requestIndex, RunFinisher::Plan::of(settings, request));
    ripProblems_ = {};
    encodeProblems_ = {};
    stopWhenOpened_ = false;
    progress_.reset();
    filesInTheWay_.clear();
    view_.setStartText(kStopText);
    opener_.open(ripWorker_, std::move(request), queue_);
}

void Coordinator::handleMessage(uint32_t sender, uint32_t message, uint32_t wParam,
                                uint32_t lParam) {
    std::optional<CoordinatorEvent> event;
    if (message != MSG_DISC_OPENED) {
        event = workerEventOf(message, wParam, lParam);
    } else if (isOpening() && sender == ripWorker_.sender) {
        event = opener_.finish();  // that of an opening already given up finds nothing
    }
    if (event) {
        std::visit([this, sender](auto& e) { handle(sender, e); }, *event);
    }
    finishRunWhenOver();
}

void Coordinator::handle(uint32_t, DiscOpened& opened) {
    if (!opened.started) {
        filesInTheWay_ = opened.request.filesInTheWay;
        view_.setStartText(kStartText);
        view_.setRipStatus(opened.problem);
        view_.setRipProgress(0);
        view_.showProblem(opened.problem);
        finisher_.drop(opened.request.requestIndex);  // nothing was ripped
        ripWorker_.channel->release();                // its EVENT_INIT is a gone worker's now
        background_.dispose(ripWorker_);
        return;
    }
    requests_.push_back(std::move(opened.request));
    isRipping_ = true;
    view_.runStarted(requests_.back());
    ripWorker_.channel->release();
    if (stopWhenOpened_) {
        startClicked();
    }
}

void Coordinator::handle(uint32_t sender, const StatusChanged& changed) {
    if (changed.stage == Stage::Encode) {
        if (EncodePool::Encoder* encoder = pool_.find(sender)) {
            encodeStatusChanged(*encoder, changed);
        }
        return;
    }
    if (!ripWorker_ || sender != ripWorker_.sender) {
        return;  // a worker already replaced or stopped leaves the row to the current one
    }
    view_.setRipStatus(ripWorker_.worker->statusText(changed.word, changed.number).value_or(""));
    refreshTitle();
    if (changed.word == STATUS_TRACK) {
        progress_.ripTrackStarted(changed.number - 1);
    }
    view_.setRipProgress(0);
}

void Coordinator::encodeStatusChanged(EncodePool::Encoder& encoder, const StatusChanged& changed) {
    const std::string text = encoder.worker->statusText(changed.word, changed.number).value_or("");
    if (changed.word == STATUS_TRACK) {
        encoder.track = changed.number - 1;
        encoder.done = 0;
    }
    view_.setEncodeStatus(pool_.several() ? encodeRowText() : text);
    refreshTitle();
    if (changed.word == STATUS_TRACK) {
        view_.trackProgress(Stage::Encode, encoder.track, 0, false);
    }
    view_.setEncodeProgress(pool_.several() ? progress_.encodeBar(pool_) : 0);
}

void Coordinator::handle(uint32_t sender, const TrackFinished& finished) {
    if (finished.stage == Stage::Encode) {
        encodeTrackFinished(pool_.find(sender), finished);
        return;
    }
    const std::optional<RipOutcome> rip =
        outcomes_.of(finished.requestIndex, finished.trackIndex).rip;
    progress_.ripTrackEnded(finished.requestIndex, finished.trackIndex, rip && rip->wroteFile());
    // Whether or not its worker still exists, a track that was ripped goes
    // on to the encode side. One whose rip failed, was cancelled or was
    // skipped has no WAV of this run: encoding would take whatever file of
    // that name is there, perhaps another disc's.
    handOn(finished);
}

void Coordinator::encodeTrackFinished(const EncodePool::Encoder* encoder,
                                      const TrackFinished& finished) {
    noteEncodeOutcome(finished.requestIndex, finished.trackIndex);
    const std::optional<EncodeOutcome> encode =
        outcomes_.of(finished.requestIndex, finished.trackIndex).encode;
    const bool whole = encode && encode->result == EncodeOutcome::Result::Encoded;
    progress_.encodeTrackEnded(finished.requestIndex, finished.trackIndex,
                               whole ? 1.0 : (encoder != nullptr ? encoder->done : 0.0));
    if (encoder != nullptr && pool_.several() && isEncoding_) {
        view_.setEncodeProgress(progress_.encodeBar(pool_));
    }
}

void Coordinator::handle(uint32_t sender, const AllFinished& finished) {
    if (finished.stage == Stage::Encode) {
        if (pool_.find(sender) != nullptr) {
            encoderEnded(sender, finished.number);
        } else if (pool_.isGroup(sender)) {
            stopEncoding(finished.number);
        }
        // Otherwise a worker already disposed of, or a stop request for
        // encoders that are gone.
        return;
    }
    if (!ripWorker_ || sender != ripWorker_.sender) {
        return;  // a worker already disposed of, or a stop request for it
    }
    if (isRipping_) {
        const std::string done = doneText(*ripWorker_.worker, finished.number, ripProblems_);
        view_.setRipProgress(0);
        view_.setStartText(kStartText);
        view_.setRipStatus(done);
        isRipping_ = false;
        refreshTitle();
    }
    background_.dispose(ripWorker_);
}

// A worker that is gone, or going, no longer moves the bar.
void Coordinator::handle(uint32_t sender, const Progress& progress) {
    if (progress.stage == Stage::Rip) {
        if (isRipping_ && sender == ripWorker_.sender) {
            view_.setRipProgress(progress.barPosition());
            progress_.ripProgress(progress.fraction());
        }
    } else if (EncodePool::Encoder* encoder = pool_.find(sender); isEncoding_ && encoder) {
        encoder->done = progress.fraction();
        view_.setEncodeProgress(pool_.several() ? progress_.encodeBar(pool_)
                                                : progress.barPosition());
        view_.trackProgress(Stage::Encode, encoder->track, encoder->done, false);
    }
}

void Coordinator::showEncodeDone(EncodeWorker& worker, int32_t number) {
    if (!isEncoding_) {
        return;
    }
    const std::string done = doneText(worker, number, encodeProblems_);
    view_.setEncodeProgress(0);
    view_.setStopEncodeVisible(false);
    view_.setEncodeStatus(done);
    isEncoding_ = false;
    refreshTitle();
}

void Coordinator::encoderEnded(uint32_t sender, int32_t number) {
    if (pool_.count() == 1) {
        showEncodeDone(*pool_.front().worker, number);
    }
    pool_.workerEnded(sender);
    if (!pool_.empty() && pool_.several()) {
        // The others go on: the row names what they are on.
        view_.setEncodeStatus(encodeRowText());
        refreshTitle();
    }
    pool_.takeUpHeldJobs();
}

void Coordinator::stopEncoding(int32_t number) {
    showEncodeDone(*pool_.front().worker, number);
    pool_.stopAll();  // stopping the encoding drops what waits for it
}

std::string Coordinator::encodeRowText() const {
    const std::vector<int> tracks = pool_.tracksInProgress();
    return tracks.empty() ? strings::text(strings::IDS_INITING) : tracksText(tracks);
}

void Coordinator::handOn(const TrackFinished& ripped) {
    if (shutDown_) {
        return;  // the program is closing: nothing new starts
    }
    if (ripped.requestIndex < 0 || static_cast<size_t>(ripped.requestIndex) >= requests_.size()) {
        return;  // not a job of this run: nothing to hand on
    }
    // Found by its track: the hidden track's job comes before track 1's.
    const std::vector<TrackJob>& jobs = requests_[ripped.requestIndex].jobs;
    const auto found = std::find_if(jobs.begin(), jobs.end(), [&](const TrackJob& job) {
        return job.trackIndex == ripped.trackIndex;
    });
    if (found == jobs.end()) {
        return;
    }
    const TrackJob job = *found;
    const std::optional<RipOutcome> rip = outcomes_.of(job.requestIndex, job.trackIndex).rip;
    if (!rip) {
        return;
    }
    if (isCurrent(job.requestIndex)) {
        if (const auto problem = ripProblems_.noteRip(job.trackIndex, *rip)) {
            view_.showProblem(*problem);
        }
    }
    if (rip->wroteFile()) {
        pool_.offer(job, &*found == &jobs.back());
    }
}

void Coordinator::encoderStarted() {
    if (!isEncoding_) {
        view_.setStopEncodeVisible(true);
        isEncoding_ = true;
    }
}

void Coordinator::encodeNotStarted(const TrackJob& job) {
    noteEncodeOutcome(job.requestIndex, job.trackIndex);
    progress_.encodeTrackEnded(job.requestIndex, job.trackIndex, 0.0);
    if (pool_.empty()) {
        // No encoder runs to close the row: it closes here, naming the track.
        view_.setEncodeProgress(0);
        view_.setEncodeStatus(doneText(strings::text(strings::IDS_DONE), encodeProblems_));
        refreshTitle();
    }
}

void Coordinator::noteEncodeOutcome(int32_t requestIndex, int32_t trackIndex) {
    if (!isCurrent(requestIndex)) {
        return;
    }
    const auto encode = outcomes_.of(requestIndex, trackIndex).encode;
    if (const auto problem = encodeProblems_.noteEncode(trackIndex, encode)) {
        view_.showProblem(*problem);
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
    if (!pool_.empty()) {
        const std::string status =
            pool_.several() ? encodeRowText()
                            : pool_.front().worker->statusText(STATUS_QUERY, 0).value_or("");
        title += (withRip ? ", " : " - ") + strings::text(strings::IDS_ENCODING) + " " + status;
    }
    view_.setTitle(title);
}

void Coordinator::shutdown() {
    lookupCancel_->store(true);  // the opener's thread is joined next: nothing may keep it
    opener_.abandon();           // the worker it starts is disposed of below
    background_.dispose(ripWorker_);
    pool_.stopAll();
    background_.waitForAll();
    // Whatever the queue still holds for them finds no worker running.
    isRipping_ = false;
    isEncoding_ = false;
    shutDown_ = true;
    startHeld_ = false;
    // Every worker has ended: the log and the playlist tell what the run got
    // to do.
    finisher_.finishNow();
}

void Coordinator::finishRunWhenOver() {
    if (workersIdle()) {
        finisher_.goOn();
    }
    if (startHeld_ && runOver()) {
        startHeld_ = false;
        startRip();
    }
}

}  // namespace tonvale::coordination
