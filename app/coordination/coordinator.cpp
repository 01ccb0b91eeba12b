#include "coordinator.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "cdrom.h"
#include "notifications.h"
#include "playlist.h"
#include "preview_maker.h"
#include "preview_settings.h"
#include "replay_gain.h"
#include "rip_log.h"
#include "staged_file.h"
#include "string_table.h"
#include "track_audio.h"

// Posts a worker's notifications with the worker's sender tag. A held channel
// keeps them, in order, until it is released: the rip worker starts posting
// while its disc is being opened, before the coordinator knows its request.
class Coordinator::WorkerChannel final : public MessageTarget {
  public:
    WorkerChannel(TaggedMessageQueue& queue, uint32_t sender, bool held)
        : queue_(queue), sender_(sender), held_(held) {}
    void post(uint32_t message, uint32_t wParam, uint32_t lParam) noexcept override {
        const std::lock_guard guard(lock_);
        if (!held_) {
            queue_.postTagged(sender_, message, wParam, lParam);
            return;
        }
        try {
            kept_.push_back({message, wParam, lParam});
        } catch (...) {
            // Out of memory: the notification is dropped, the worker goes on.
        }
    }
    // Passes on what was kept, then every later message as it comes.
    void release() {
        const std::lock_guard guard(lock_);
        for (const Kept& m : kept_) {
            queue_.postTagged(sender_, m.message, m.wParam, m.lParam);
        }
        kept_.clear();
        held_ = false;
    }

  private:
    struct Kept {
        uint32_t message, wParam, lParam;
    };
    TaggedMessageQueue& queue_;
    const uint32_t sender_;
    std::mutex lock_;
    bool held_;
    std::vector<Kept> kept_;
};

namespace {

StatusWords statusWords() {
    return {strings::text(strings::IDS_INITING), strings::text(strings::IDS_DONE),
            strings::text(strings::IDS_TRACK), strings::text(strings::IDS_REEL)};
}

// The preview settings as the settings file writes them; a value that does
// not read leaves its default.
PreviewSettings previewSettingsOf(const RipSettings& settings) {
    PreviewSettings preview;
    if (const auto start = parseSampleStart(settings.sampleStart)) {
        preview.startSecs = start->seconds;
        preview.autoStart = start->automatic;
    }
    preview.fadeInSecs = std::max(settings.fadeIn, 0);
    if (!isLoudnessOff(settings.sampleLoudness)) {
        preview.loudness = parseLoudness(settings.sampleLoudness);
    }
    preview.reel = settings.sampleReel;
    return preview;
}

// "track 3", "tracks 3, 4"
std::string tracksText(const std::vector<int>& tracks) {
    std::string numbers;
    for (int track : tracks) {
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(track);
    }
    return strings::text(strings::IDS_TRACK) + (tracks.size() == 1 ? " " : "s ") + numbers;
}

// "track 3 failed", "tracks 3, 4 failed"
std::string tracksText(const std::vector<int>& tracks, const std::string& what) {
    return tracksText(tracks) + " " + what;
}

// The share of a track that a progress message tells, 0..1.
double progressFraction(uint32_t done, int32_t total) {
    return progressBarPosition(done, total) == 0 ? 0.0
                                                 : std::min(1.0, double(done) / double(total));
}

// A disc has at most 99 tracks: more encoders than that would never work.
constexpr int kMostEncodeWorkers = 99;

}  // namespace

std::string Coordinator::Problems::summary() const {
    std::string text;
    if (!failed.empty()) {
        text = tracksText(failed, strings::text(strings::IDS_FAILED));
    }
    if (!notReadWhole.empty()) {
        text += (text.empty() ? "" : "; ") +
                tracksText(notReadWhole, strings::text(strings::IDS_NOT_READ_WHOLE));
    }
    return text;
}

int encodeWorkerCount(int encodeJobs) {
    if (encodeJobs <= 0) {
        encodeJobs = static_cast<int>(std::thread::hardware_concurrency());
    }
    return std::clamp(encodeJobs, 1, kMostEncodeWorkers);
}

std::unique_ptr<RipWorker> WorkerFactory::makeRipWorker() {
    return std::make_unique<RipWorker>(cdromLibraryApi(), std::make_unique<PreviewMaker>());
}

std::unique_ptr<EncodeWorker> WorkerFactory::makeEncodeWorker() {
    encoder_.loadLibrary();
    return std::make_unique<EncodeWorker>(encoder_);
}

Coordinator::Coordinator(CoordinatorView& view, TaggedMessageQueue& queue, RequestList& requests,
                         std::unique_ptr<WorkerFactory> factory)
    : view_(view), queue_(queue), requests_(requests), factory_(std::move(factory)) {}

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
        stopWhenOpened_ = true;  // the worker is not ours to stop until then
        return;
    }
    if (ripWorker_ || !encoders_.empty()) {
        // A stop: the requests take effect when they are handled, in order
        // with the workers' own messages.
        if (ripWorker_) {
            postStopRequest(ripWorker_.sender, MSG_RIP_STATUS);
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

void Coordinator::stopEncodeClicked() {
    // One request stops every encode worker of the stretch that runs now;
    // those started later are not its business.
    if (!encoders_.empty()) {
        postStopRequest(encodeGroup_, MSG_ENCODE_STATUS);
        encodeStopRequested_ = true;
    }
}

void Coordinator::startRip() {
    const RipSettings settings = view_.takeRipSettings();
    ripWorker_.sender = nextSender_++;
    ripWorker_.channel = makeChannel(ripWorker_.sender, true);
    ripWorker_.worker = factory_->makeRipWorker();
    if (!ripWorker_) {
        return;
    }
    ripWorker_.worker->setStatusWords(statusWords());
    ripWorker_.worker->setOutcomes(&outcomes_);
    ripWorker_.worker->setNiceIncrement(settings.workerNice);
    encodeJobs_ = encodeWorkerCount(settings.encodeJobs);
    workerNice_ = settings.workerNice;
    openingRequest_ = RipRequest();
    openingRequest_.set(
        static_cast<int32_t>(requests_.size()), settings.beginDir + "/" + settings.prefix,
        settings.fullTrack, std::atoi(settings.sample.c_str()), std::atoi(settings.fade.c_str()),
        std::atoi(settings.bitrate.c_str()), std::atoi(settings.maxRate.c_str()),
        settings.variableRate, settings.keepWav, settings.readOffset, settings.secureRead);
    openingRequest_.writeTags = settings.writeTags;
    openingRequest_.outputDir = settings.beginDir;
    openingRequest_.prefix = settings.prefix;
    openingRequest_.nameTemplate = settings.nameTemplate;
    openingRequest_.replaceFiles = settings.replaceFiles;
    openingRequest_.preview = previewSettingsOf(settings);
    ripProblems_ = {};
    encodeProblems_ = {};
    stopWhenOpened_ = false;
    writeLog_ = settings.writeLog;
    writePlaylist_ = settings.writePlaylist;
    openingRequest_.writeLog = writeLog_;
    openingRequest_.writePlaylist = writePlaylist_;
    runFilesPending_ = writeLog_ || writePlaylist_;
    replayGainPending_ =
        settings.fullTrack && settings.writeTags && openingRequest_.preview.loudness.has_value();
    runStartedAt_ = std::time(nullptr);
    ripTrack_ = -1;
    ripDone_ = 0;
    logPath_.clear();
    logProblem_.clear();
    playlistPath_.clear();
    playlistProblem_.clear();
    filesInTheWay_.clear();
    view_.setStartText(kStopText);
    // A drive may take long to answer, or never: the disc is opened on a
    // thread of its own, which says when it is done.
    opener_ = std::thread([this, worker = ripWorker_.worker, channel = ripWorker_.channel,
                           sender = ripWorker_.sender] {
        const bool started = worker->startWithRequest(channel.get(), openingRequest_);
        // Why an image was refused is known on this thread only.
        openProblem_ = started ? "" : GetCDLastError();
        queue_.postTagged(sender, MSG_DISC_OPENED, started ? 1 : 0, 0);
    });
}

void Coordinator::discOpened(uint32_t sender, bool started) {
    if (!opener_.joinable() || sender != ripWorker_.sender) {
        return;
    }
    opener_.join();
    if (!started) {
        // Files of the tracks that may not be replaced, a disc image that
        // cannot be read, say so; otherwise there is no drive or no disc.
        filesInTheWay_ = openingRequest_.filesInTheWay;
        std::string problem =
            openProblem_.empty() ? strings::text(strings::IDS_NO_DISC) : openProblem_;
        if (!filesInTheWay_.empty()) {
            problem = "files in the way: ";
            for (size_t i = 0; i < filesInTheWay_.size(); ++i) {
                problem += (i == 0 ? "" : ", ") + filesInTheWay_[i];
            }
        }
        view_.setStartText(kStartText);
        view_.setRipStatus(problem);
        view_.setRipProgress(0);
        view_.showProblem(problem);
        runFilesPending_ = false;  // nothing was ripped
        replayGainPending_ = false;
        ripWorker_.channel->release();  // its EVENT_INIT is a gone worker's now
        dispose(ripWorker_);
        return;
    }
    requests_.push_back(std::move(openingRequest_));
    isRipping_ = true;
    ripWorker_.channel->release();
    if (stopWhenOpened_) {
        startClicked();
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
        // A worker that is gone, or going, no longer moves the bar.
        case MSG_RIP_PROGRESS:
            if (isRipping_ && sender == ripWorker_.sender) {
                view_.setRipProgress(progressBarPosition(wParam, static_cast<int32_t>(lParam)));
                ripDone_ = progressFraction(wParam, static_cast<int32_t>(lParam));
                view_.trackProgress(Stage::Rip, ripTrack_, ripDone_, false);
            }
            break;
        case MSG_ENCODE_PROGRESS:
            if (EncodeSlot* slot = encoderOf(sender); isEncoding_ && slot != nullptr) {
                slot->done = progressFraction(wParam, static_cast<int32_t>(lParam));
                view_.setEncodeProgress(
                    severalEncoders() ? encodeBarPosition()
                                      : progressBarPosition(wParam, static_cast<int32_t>(lParam)));
                view_.trackProgress(Stage::Encode, slot->track, slot->done, false);
            }
            break;
        case MSG_DISC_OPENED:
            discOpened(sender, wParam != 0);
            break;
        case MSG_REFRESH_TITLE:
            refreshTitle();
            break;
        default:
            break;  // MSG_WORKER_ENDED only asks for the look below
    }
    finishRunWhenOver();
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
                const std::string done = doneText(*ripWorker_.worker, status.number, ripProblems_);
                view_.setRipProgress(0);
                view_.setStartText(kStartText);
                view_.setRipStatus(done);
                isRipping_ = false;
                refreshTitle();
            }
            dispose(ripWorker_);
            break;
        case StatusEvent::TrackFinished:
            ripTrackEnded(wParam & 0xFFFF, wParam >> 16);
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
                if (status.word == STATUS_TRACK) {
                    ripTrack_ = status.number - 1;
                    ripDone_ = 0;
                    view_.trackProgress(Stage::Rip, ripTrack_, 0, false);
                }
                view_.setRipProgress(0);
            }
            // A worker already replaced or stopped leaves the bar to the
            // current one.
            break;
    }
}

void Coordinator::handleEncodeStatus(uint32_t sender, uint32_t wParam, uint32_t lParam) {
    const StatusMessage status = classifyStatus(wParam, lParam);
    EncodeSlot* const slot = encoderOf(sender);
    switch (status.event) {
        case StatusEvent::AllFinished:
            if (slot != nullptr) {
                encoderEnded(sender, status.number);
            } else if (sender == encodeGroup_ && !encoders_.empty()) {
                stopEncoding(status.number);
            }
            // Otherwise a worker already disposed of, or a stop request for
            // encoders that are gone.
            break;
        case StatusEvent::TrackFinished: {
            const uint32_t requestIndex = wParam & 0xFFFF;
            const uint32_t trackIndex = wParam >> 16;
            noteEncodeOutcome(requestIndex, trackIndex);
            const std::optional<EncodeOutcome> encode =
                outcomes_.of(static_cast<int32_t>(requestIndex), static_cast<int32_t>(trackIndex))
                    .encode;
            const bool whole = encode && encode->result == EncodeOutcome::Result::Encoded;
            encodeTrackEnded(requestIndex, trackIndex,
                             whole ? 1.0 : (slot != nullptr ? slot->done : 0.0));
            if (slot != nullptr && severalEncoders() && isEncoding_) {
                view_.setEncodeProgress(encodeBarPosition());
            }
            break;
        }
        case StatusEvent::StatusChange:
            if (slot != nullptr) {
                const std::string text =
                    slot->worker->statusText(status.word, status.number).value_or("");
                if (status.word == STATUS_TRACK) {
                    slot->track = status.number - 1;
                    slot->done = 0;
                }
                view_.setEncodeStatus(severalEncoders() ? encodeRowText() : text);
                refreshTitle();
                if (status.word == STATUS_TRACK) {
                    view_.trackProgress(Stage::Encode, slot->track, 0, false);
                }
                view_.setEncodeProgress(severalEncoders() ? encodeBarPosition() : 0);
            }
            break;
    }
}

Coordinator::EncodeSlot* Coordinator::encoderOf(uint32_t sender) {
    const auto found = std::find_if(encoders_.begin(), encoders_.end(),
                                    [sender](const EncodeSlot& e) { return e.sender == sender; });
    return found == encoders_.end() ? nullptr : &*found;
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
    if (encoders_.size() == 1) {
        showEncodeDone(*encoders_.front().worker, number);
    }
    const auto ended = std::find_if(encoders_.begin(), encoders_.end(),
                                    [sender](const EncodeSlot& e) { return e.sender == sender; });
    dispose(*ended);
    encoders_.erase(ended);
    if (!encoders_.empty() && severalEncoders()) {
        // The others go on: the row names what they are on.
        view_.setEncodeStatus(encodeRowText());
        refreshTitle();
    }
    if (encodeStopRequested_) {
        heldJobs_.clear();  // a stop is on its way: it drops the waiting tracks
    } else {
        startHeldJobs();
    }
}

void Coordinator::stopEncoding(int32_t number) {
    showEncodeDone(*encoders_.front().worker, number);
    for (EncodeSlot& slot : encoders_) {
        dispose(slot);
    }
    encoders_.clear();
    // Stopping the encoding drops what waits for it.
    encodeQueue_->close();
    heldJobs_.clear();
}

std::string Coordinator::encodeRowText() const {
    std::vector<int> tracks;
    for (const EncodeSlot& slot : encoders_) {
        if (slot.track >= 0) {
            tracks.push_back(slot.track + 1);
        }
    }
    if (tracks.empty()) {
        return strings::text(strings::IDS_INITING);
    }
    std::sort(tracks.begin(), tracks.end());
    return tracksText(tracks);
}

StageTally& Coordinator::encodeTally(int32_t requestIndex) {
    if (requestIndex != tallyRequest_ && requestIndex >= 0 &&
        static_cast<size_t>(requestIndex) < requests_.size()) {
        const RipRequest& request = requests_[requestIndex];
        std::vector<uint64_t> weights;
        for (size_t i = 0; i < request.jobs.size(); ++i) {
            weights.push_back(trackAudioBytes(request, static_cast<int32_t>(i)));
        }
        encodeTally_.reset(weights);
        tallyRequest_ = requestIndex;
    }
    return encodeTally_;
}

int Coordinator::encodeBarPosition() {
    if (encoders_.empty()) {
        return 0;
    }
    // Every encoder works for the latest request.
    StageTally& tally = encodeTally(static_cast<int32_t>(requests_.size()) - 1);
    for (const EncodeSlot& slot : encoders_) {
        tally.progress(slot.track, slot.done);
    }
    return static_cast<int>(tally.fractionDone() * 100.0);
}

void Coordinator::ripTrackEnded(uint32_t requestIndex, uint32_t trackIndex) {
    if (requestIndex + 1 != requests_.size()) {
        return;  // a run before this one
    }
    const auto track = static_cast<int32_t>(trackIndex);
    const std::optional<RipOutcome> rip =
        outcomes_.of(static_cast<int32_t>(requestIndex), track).rip;
    const bool ripped = rip && rip->wroteFile();
    view_.trackProgress(Stage::Rip, track, ripped ? 1.0 : (track == ripTrack_ ? ripDone_ : 0.0),
                        true);
    if (!ripped) {
        encodeTrackEnded(requestIndex, trackIndex, 0.0);  // it will not be encoded
    }
}

void Coordinator::encodeTrackEnded(uint32_t requestIndex, uint32_t trackIndex, double done) {
    if (requestIndex + 1 != requests_.size()) {
        return;
    }
    const auto track = static_cast<int32_t>(trackIndex);
    encodeTally(static_cast<int32_t>(requestIndex)).end(track, done);
    view_.trackProgress(Stage::Encode, track, done, true);
}

void Coordinator::handOn(uint32_t requestIndex, uint32_t trackIndex) {
    if (shutDown_) {
        return;  // the program is closing: nothing new starts
    }
    if (requestIndex >= requests_.size() || trackIndex >= requests_[requestIndex].jobs.size()) {
        return;  // not a job of this run: nothing to hand on
    }
    const TrackJob job = requests_[requestIndex].jobs[trackIndex];
    const std::optional<RipOutcome> ripped = outcomes_.of(job.requestIndex, job.trackIndex).rip;
    if (!ripped) {
        return;
    }
    noteRipOutcome(job, *ripped);
    if (!ripped->wroteFile()) {
        return;
    }
    if (!heldJobs_.empty()) {
        heldJobs_.push_back(job);  // behind the tracks that wait already
    } else if (encoders_.size() < static_cast<size_t>(encodeJobs_)) {
        startEncodeWorker(job);  // every encoder is busy: one more takes it
    } else if (!encodeQueue_->push(job)) {
        // Every encoder is finishing: keep the job, in order, for the next.
        heldJobs_.push_back(job);
    }
}

bool Coordinator::startEncodeWorker(const TrackJob& firstJob) {
    if (encoders_.empty()) {
        // A new stretch of encoding: stop requests for the last one, and
        // the tracks its stop dropped, are not this one's.
        encodeGroup_ = nextSender_++;
        encodeQueue_ = std::make_shared<EncodeQueue>();
        encodeStopRequested_ = false;
    }
    EncodeSlot slot;
    slot.sender = nextSender_++;
    slot.channel = makeChannel(slot.sender, false);
    slot.worker = factory_->makeEncodeWorker();
    if (!slot) {
        encodeNotStarted(firstJob);
        return false;
    }
    slot.worker->setStatusWords(statusWords());
    slot.worker->setOutcomes(&outcomes_);
    slot.worker->shareQueue(encodeQueue_);
    slot.worker->setNiceIncrement(workerNice_);
    if (!slot.worker->startWithJob(slot.channel.get(), firstJob)) {
        dispose(slot);
        encodeNotStarted(firstJob);
        return false;
    }
    encoders_.push_back(std::move(slot));
    if (!isEncoding_) {
        view_.setStopEncodeVisible(true);
        isEncoding_ = true;
    }
    return true;
}

void Coordinator::encodeNotStarted(const TrackJob& job) {
    EncodeOutcome failed;
    failed.result = EncodeOutcome::Result::Failed;
    failed.failure = EncodeOutcome::Failure::LibraryError;
    failed.detail = "no encode worker could be started";
    outcomes_.recordEncode(job.requestIndex, job.trackIndex, failed);
    const auto requestIndex = static_cast<uint32_t>(job.requestIndex);
    const auto trackIndex = static_cast<uint32_t>(job.trackIndex);
    noteEncodeOutcome(requestIndex, trackIndex);
    encodeTrackEnded(requestIndex, trackIndex, 0.0);
    if (encoders_.empty()) {
        // No encoder runs to close the row: it closes here, naming the track.
        view_.setEncodeProgress(0);
        view_.setEncodeStatus(doneText(strings::text(strings::IDS_DONE), encodeProblems_));
        refreshTitle();
    }
}

void Coordinator::noteRipOutcome(const TrackJob& job, const RipOutcome& rip) {
    if (job.requestIndex + 1 != static_cast<int32_t>(requests_.size())) {
        return;  // a run before this one
    }
    const int track = job.trackIndex + 1;
    if (rip.result == RipOutcome::Result::Whole || rip.result == RipOutcome::Result::Cancelled ||
        rip.result == RipOutcome::Result::SkippedDataTrack) {
        return;
    }
    (rip.result == RipOutcome::Result::Failed ? ripProblems_.failed : ripProblems_.notReadWhole)
        .push_back(track);
    view_.showProblem(strings::text(strings::IDS_TRACK) + " " + std::to_string(track) + ": rip " +
                      rip.describe());
}

void Coordinator::noteEncodeOutcome(uint32_t requestIndex, uint32_t trackIndex) {
    if (requestIndex + 1 != requests_.size()) {
        return;
    }
    const auto index = static_cast<int32_t>(requestIndex);
    const std::optional<EncodeOutcome> encode =
        outcomes_.of(index, static_cast<int32_t>(trackIndex)).encode;
    if (!encode || encode->result != EncodeOutcome::Result::Failed) {
        return;
    }
    const int track = static_cast<int>(trackIndex) + 1;
    encodeProblems_.failed.push_back(track);
    view_.showProblem(strings::text(strings::IDS_TRACK) + " " + std::to_string(track) +
                      ": encode " + encode->describe());
}

template <typename Worker>
std::string Coordinator::doneText(Worker& worker, int32_t number, const Problems& problems) {
    return doneText(worker.statusText(STATUS_DONE, number).value_or(""), problems);
}

std::string Coordinator::doneText(const std::string& done, const Problems& problems) {
    const std::string summary = problems.summary();
    if (summary.empty()) {
        return done;
    }
    std::string text = strings::text(strings::IDS_DONE_WITH_PROBLEMS);
    text.replace(text.find("%1"), 2, summary);
    return text;
}

void Coordinator::startHeldJobs() {
    while (!heldJobs_.empty() && encoders_.size() < static_cast<size_t>(encodeJobs_)) {
        const TrackJob first = heldJobs_.front();
        heldJobs_.pop_front();
        startEncodeWorker(first);  // a failed start fails only this track's encode
    }
    while (!encoders_.empty() && !heldJobs_.empty() && encodeQueue_->push(heldJobs_.front())) {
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
    if (!encoders_.empty()) {
        const std::string status =
            severalEncoders() ? encodeRowText()
                              : encoders_.front().worker->statusText(STATUS_QUERY, 0).value_or("");
        title += (withRip ? ", " : " - ") + strings::text(strings::IDS_ENCODING) + " " + status;
    }
    view_.setTitle(title);
}

void Coordinator::shutdown() {
    if (opener_.joinable()) {
        opener_.join();  // the worker it starts is disposed of below
    }
    dispose(ripWorker_);
    for (EncodeSlot& slot : encoders_) {
        dispose(slot);
    }
    encoders_.clear();
    encodeQueue_->close();
    joiner_.waitForAll();
    heldJobs_.clear();
    // Whatever the queue still holds for them finds no worker running.
    isRipping_ = false;
    isEncoding_ = false;
    shutDown_ = true;
    startHeld_ = false;
    if (replayGainPending_ && !requests_.empty()) {
        tagReplayGain(false);
    }
    // Every worker has ended: the log and the playlist tell what the run got
    // to do. The front end may be going away: a failure is only kept.
    if (runFilesPending_ && !requests_.empty()) {
        writeRunFiles(false);
    }
}

void Coordinator::setAccurateRipResponse(std::string file,
                                         std::vector<AccurateRipPressing> pressings) {
    accurateRipFile_ = std::move(file);
    pressings_ = std::move(pressings);
}

void Coordinator::finishRunWhenOver() {
    if (replayGainPending_ && !requests_.empty() && workersIdle()) {
        tagReplayGain(true);  // the run's files follow once it has ended
        return;
    }
    if (runFilesPending_ && !requests_.empty() && workersIdle()) {
        writeRunFiles(true);
    }
    if (startHeld_ && runOver()) {
        startHeld_ = false;
        startRip();
    }
}

void Coordinator::tagReplayGain(bool inBackground) {
    replayGainPending_ = false;
    const int32_t requestIndex = requests_.back().requestIndex;
    auto tag = [jobs = replayGainTagJobs(requests_.back(), outcomes_), &outcomes = outcomes_,
                requestIndex] {
        RunPreviews run = runPreviewsOf(outcomes, requestIndex).value_or(RunPreviews());
        run.replayGainTags = writeReplayGainTags(jobs);
        recordRunPreviews(outcomes, requestIndex, std::move(run));
    };
    if (!inBackground) {
        tag();
        return;
    }
    // Copying and tagging a disc's files takes a while: not on this thread.
    joiner_.run(std::move(tag), [&queue = queue_] { queue.postTagged(0, MSG_WORKER_ENDED, 0, 0); });
}

void Coordinator::writeRunFiles(bool showFailure) {
    runFilesPending_ = false;
    const std::optional<RunPreviews> previews =
        runPreviewsOf(outcomes_, requests_.back().requestIndex);
    if (showFailure && previews && previews->replayGainTags) {
        for (const std::string& problem : previews->replayGainTags->problems) {
            view_.showProblem("cannot write the ReplayGain tag: " + problem);
        }
    }
    if (writeLog_) {
        writeRunLog(showFailure);
    }
    if (writePlaylist_) {
        writeRunPlaylist(showFailure);
    }
}

void Coordinator::writeRunPlaylist(bool showFailure) {
    const RipRequest& request = requests_.back();
    const std::vector<PlaylistEntry> entries = gatherPlaylist(request, outcomes_);
    if (entries.empty()) {
        return;  // nothing was encoded: an earlier playlist is left as it is
    }
    const std::string path = ::playlistPath(request);
    if (writeWholeFile(path, formatPlaylist(entries), &playlistProblem_)) {
        playlistPath_ = path;
    } else if (showFailure) {
        view_.showProblem("cannot write the playlist: " + playlistProblem_);
    }
}

void Coordinator::writeRunLog(bool showFailure) {
    const RipRequest& request = requests_.back();
    RipLogRun run =
        gatherRipLog(request, outcomes_, pressings_ ? &*pressings_ : nullptr, accurateRipFile_);
    run.program = std::string(program::kTitle) + " " + program::kBuildText;
    run.startedAt = runStartedAt_;
    run.accurateRipFile = accurateRipFile_;
    const std::string path = ripLogPath(request);
    if (writeRipLog(path, formatRipLog(run), &logProblem_)) {
        logPath_ = path;
    } else if (showFailure) {
        view_.showProblem("cannot write the log: " + logProblem_);
    }
}

void Coordinator::postStopRequest(uint32_t sender, uint32_t message) {
    queue_.postTagged(sender, message, 0, EVENT_ALL_FINISHED);
}

std::shared_ptr<Coordinator::WorkerChannel> Coordinator::makeChannel(uint32_t sender, bool held) {
    return std::make_shared<WorkerChannel>(queue_, sender, held);
}

template <typename Worker>
void Coordinator::dispose(Slot<Worker>& slot) {
    if (slot.worker) {
        // The channel goes after the worker, which posts through it until it
        // has ended.
        joiner_.run(
            [worker = std::move(slot.worker), channel = std::move(slot.channel)]() mutable {
                worker->stopAndJoin();
                worker.reset();
                channel.reset();
            },
            [&queue = queue_] { queue.postTagged(0, MSG_WORKER_ENDED, 0, 0); });
    }
    slot.worker.reset();
    slot.channel.reset();
}
