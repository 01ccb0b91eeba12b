// The coordination of the two workers: Start as start or stop, the hand-off of
// every ripped track to the encode workers, and the status rows, bars and
// title that follow the workers' notifications. Free of widgets: the window
// and the batch front end each drive it through two small interfaces
// (CoordinatorView, TaggedMessageQueue), on their one user-interface thread.
// The encode workers (EncodePool), the opening of the disc (DiscOpener) and
// the end of each run (RunFinisher) are parts of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/resources/program_identity.h"
#include "coordination_events.h"
#include "coordinator_view.h"
#include "disc_opener.h"
#include "encode_pool.h"
#include "pipeline/notifications.h"
#include "pipeline/rip_worker.h"
#include "pipeline/track_job.h"
#include "pipeline/track_outcomes.h"
#include "rip/accuraterip_response.h"
#include "rip_settings.h"
#include "run_finisher.h"
#include "run_problems.h"
#include "run_progress.h"
#include "tagged_message_queue.h"
#include "worker_factory.h"
#include "worker_slot.h"

namespace tonvale::coordination {

class Coordinator {
  public:
    static constexpr const char* kTitle = program::kTitle;
    static constexpr const char* kStartText = "Start &It!";
    static constexpr const char* kStopText = "Stop &It!";
    // The coordination's own messages (see tagged_message_queue.h).
    static constexpr uint32_t MSG_DISC_OPENED = ::MSG_DISC_OPENED;
    static constexpr uint32_t MSG_WORKER_ENDED = ::MSG_WORKER_ENDED;

    Coordinator(CoordinatorView& view, TaggedMessageQueue& queue,
                tonvale::pipeline::RequestList& requests,
                std::unique_ptr<WorkerFactory> factory = std::make_unique<WorkerFactory>());
    // Stops and joins both workers: the panel is going away.
    ~Coordinator();
    Coordinator(const Coordinator&) = delete;
    Coordinator& operator=(const Coordinator&) = delete;

    void startClicked();
    void stopEncodeClicked() { pool_.requestStop(); }
    // A notification delivered on the coordinator's thread.
    void handleMessage(uint32_t sender, uint32_t message, uint32_t wParam, uint32_t lParam);
    // The title while minimised; nothing while the window is shown normally.
    void refreshTitle();
    // Stops and joins both workers, dropping queued jobs (the program closes).
    // Waits for every worker, also those being stopped in the background.
    void shutdown();

    // Start was pressed and the disc is being opened, off this thread.
    bool isOpening() const { return opener_.isOpening(); }
    bool isRipping() const { return isRipping_; }
    bool isEncoding() const { return isEncoding_; }
    bool hasRipWorker() const { return ripWorker_.worker != nullptr; }
    bool hasEncodeWorker() const { return !pool_.empty(); }
    size_t encoderCount() const { return pool_.count(); }
    size_t heldJobCount() const { return pool_.heldCount(); }
    // No worker runs, opens a disc or is still being stopped, and no job
    // waits: every outcome of the runs so far is recorded, and the last
    // run's log written.
    // A start held until then counts as work to come.
    bool isIdle() const { return runOver() && !startHeld_; }
    // Where the workers record what became of every track: the batch mode's
    // summary reads it.
    tonvale::pipeline::TrackOutcomes& outcomes() { return outcomes_; }

    // The AccurateRip database's response for the disc to come, which the
    // rip log judges every track against; `file` names it in the log.
    void setAccurateRipResponse(std::string file,
                                std::vector<tonvale::rip::AccurateRipPressing> pressings) {
        finisher_.setAccurateRipResponse(std::move(file), std::move(pressings));
    }
    // The rip log of the last run that ended, when one was written; else
    // why it could not be (empty when none was asked for).
    const std::string& logPath() const { return finisher_.logPath(); }
    const std::string& logProblem() const { return finisher_.logProblem(); }
    // The same for the playlist (none is written when nothing was encoded).
    const std::string& playlistPath() const { return finisher_.playlistPath(); }
    const std::string& playlistProblem() const { return finisher_.playlistProblem(); }
    // The same for the front cover the disc's lookup found.
    const std::string& coverPath() const { return finisher_.coverPath(); }
    const std::string& coverProblem() const { return finisher_.coverProblem(); }
    // The files that kept the last start from ripping: a request that may
    // not replace files found these there (empty otherwise).
    const std::vector<std::string>& filesInTheWay() const { return filesInTheWay_; }

  private:
    void startRip();
    // The handlers of the events the messages stand for.
    void handle(uint32_t sender, const StatusChanged& event);
    void handle(uint32_t sender, const TrackFinished& event);
    void handle(uint32_t sender, const AllFinished& event);
    void handle(uint32_t sender, const Progress& event);
    void handle(uint32_t sender, DiscOpened& event);
    void handle(uint32_t, const WorkerEnded&) {}  // only asks for another look
    void handle(uint32_t, const TitleDue&) { refreshTitle(); }
    void encodeStatusChanged(EncodePool::Encoder& encoder, const StatusChanged& event);
    void encodeTrackFinished(const EncodePool::Encoder* encoder, const TrackFinished& event);
    // A track the rip is through with goes on to be encoded, when its WAV
    // file was written.
    void handOn(const TrackFinished& ripped);
    // The pool started an encode worker, or could start none for `job`.
    void encoderStarted();
    void encodeNotStarted(const tonvale::pipeline::TrackJob& job);
    // One encode worker has ended by itself; the last one ends the row.
    void encoderEnded(uint32_t sender, int32_t number);
    // A stop request for the encoding: every encode worker goes, and the
    // tracks waiting for one are dropped.
    void stopEncoding(int32_t number);
    void showEncodeDone(tonvale::pipeline::EncodeWorker& worker, int32_t number);
    std::string encodeRowText() const;
    // Tells a track's encode problem, for the current run.
    void noteEncodeOutcome(int32_t requestIndex, int32_t trackIndex);
    // A request of the current run, not one before it.
    bool isCurrent(int32_t requestIndex) const {
        return static_cast<size_t>(requestIndex) + 1 == requests_.size();
    }
    bool workersIdle() const {
        return !isOpening() && !ripWorker_ && pool_.empty() && pool_.heldCount() == 0 &&
               !background_.busy();
    }
    // The last run has ended: its workers are joined, its tags, log and
    // playlist written.
    bool runOver() const { return workersIdle() && !finisher_.pending(); }
    // Goes on with the ends of the runs once every worker has ended, then
    // starts a run that was held until the last one ended.
    void finishRunWhenOver();

    CoordinatorView& view_;
    TaggedMessageQueue& queue_;
    tonvale::pipeline::RequestList& requests_;
    std::unique_ptr<WorkerFactory> factory_;
    // Written by the workers, so it must outlive them: declared before them.
    tonvale::pipeline::TrackOutcomes outcomes_;
    SenderTags tags_;
    WorkerSlot<tonvale::pipeline::RipWorker> ripWorker_;
    RunProgress progress_{view_, requests_};
    DiscOpener opener_;
    EncodePool pool_;
    RunFinisher finisher_;
    bool isRipping_ = false;
    bool isEncoding_ = false;
    bool stopWhenOpened_ = false;  // Stop was pressed while the disc was opened
    bool startHeld_ = false;       // Start was pressed while the last run was ending
    bool shutDown_ = false;
    // Set by Stop while the disc is opened, and by the shutdown: ends the
    // run's lookup, and a question to the user with it, at once. One per run.
    std::shared_ptr<std::atomic<bool>> lookupCancel_ = std::make_shared<std::atomic<bool>>(false);
    // The tracks of the current run that did not come out right.
    TrackProblems ripProblems_;
    TrackProblems encodeProblems_;
    std::vector<std::string> filesInTheWay_;
    // Declared last: its destructor waits for the workers being stopped,
    // while everything they use still exists.
    BackgroundWork background_;
};

}  // namespace tonvale::coordination
