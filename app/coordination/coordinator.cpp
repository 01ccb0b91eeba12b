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
#include "replay_gain.h"
#include "rip_log.h"
#include "staged_file.h"
#include "string_table.h"
#include "track_audio.h"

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
        stopWhenOpened_ = true;  // the worker is not ours to stop until then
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

void Coordinator::stopEncodeClicked() {
    // One request stops every encode worker of the stretch that runs now;
    // those started later are not its business.
    pool_.requestStop();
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
    openingRequest_.writeLog = settings.writeLog;
    openingRequest_.writePlaylist = settings.writePlaylist;
    RunFinisher::Plan plan;
    plan.tagReplayGain =
        settings.fullTrack && settings.writeTags && openingRequest_.preview.loudness.has_value();
    plan.writeLog = settings.writeLog;
    plan.writePlaylist = settings.writePlaylist;
    plan.startedAt = std::time(nullptr);
    finisher_.begin(openingRequest_.requestIndex, plan);
    ripTrack_ = -1;
    ripDone_ = 0;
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
        finisher_.drop(openingRequest_.requestIndex);  // nothing was ripped
        ripWorker_.channel->release();                 // its EVENT_INIT is a gone worker's now
        background_.dispose(ripWorker_);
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
            if (EncodePool::Encoder* slot = pool_.find(sender); isEncoding_ && slot != nullptr) {
                slot->done = progressFraction(wParam, static_cast<int32_t>(lParam));
                view_.setEncodeProgress(
                    pool_.several() ? pool_.barPosition(requests_)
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
            background_.dispose(ripWorker_);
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
    EncodePool::Encoder* const slot = pool_.find(sender);
    switch (status.event) {
        case StatusEvent::AllFinished:
            if (slot != nullptr) {
                encoderEnded(sender, status.number);
            } else if (pool_.isGroup(sender)) {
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
            if (slot != nullptr && pool_.several() && isEncoding_) {
                view_.setEncodeProgress(pool_.barPosition(requests_));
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
                view_.setEncodeStatus(pool_.several() ? encodeRowText() : text);
                refreshTitle();
                if (status.word == STATUS_TRACK) {
                    view_.trackProgress(Stage::Encode, slot->track, 0, false);
                }
                view_.setEncodeProgress(pool_.several() ? pool_.barPosition(requests_) : 0);
            }
            break;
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
    // Stopping the encoding drops what waits for it.
    pool_.stopAll();
}

std::string Coordinator::encodeRowText() const {
    const std::vector<int> tracks = pool_.tracksInProgress();
    return tracks.empty() ? strings::text(strings::IDS_INITING) : tracksText(tracks);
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
    pool_.tally(requests_, static_cast<int32_t>(requestIndex)).end(track, done);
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
    pool_.offer(job);
}

void Coordinator::encoderStarted() {
    if (!isEncoding_) {
        view_.setStopEncodeVisible(true);
        isEncoding_ = true;
    }
}

void Coordinator::encodeNotStarted(const TrackJob& job) {
    const auto requestIndex = static_cast<uint32_t>(job.requestIndex);
    const auto trackIndex = static_cast<uint32_t>(job.trackIndex);
    noteEncodeOutcome(requestIndex, trackIndex);
    encodeTrackEnded(requestIndex, trackIndex, 0.0);
    if (pool_.empty()) {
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
    if (opener_.joinable()) {
        opener_.join();  // the worker it starts is disposed of below
    }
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

void Coordinator::setAccurateRipResponse(std::string file,
                                         std::vector<AccurateRipPressing> pressings) {
    finisher_.setAccurateRipResponse(std::move(file), std::move(pressings));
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
