// The coordination of the two workers: Start as start or stop, the hand-off of
// every ripped track to the encode worker, and the status rows, bars and title
// that follow the workers' notifications. Free of widgets: the window and the
// batch front end each drive it through the two small interfaces below, on
// their one user-interface thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accuraterip_response.h"
#include "encode_pool.h"
#include "notifications.h"
#include "program_identity.h"
#include "rip_settings.h"
#include "rip_worker.h"
#include "run_finisher.h"
#include "tagged_message_queue.h"
#include "track_job.h"
#include "track_outcomes.h"
#include "worker_factory.h"
#include "worker_slot.h"

// The two stages a track goes through.
enum class Stage { Rip, Encode };

// What the coordinator shows and asks of its front end.
class CoordinatorView {
  public:
    virtual void setStartText(const std::string& text) = 0;
    virtual void setStopEncodeVisible(bool visible) = 0;
    virtual void setRipStatus(const std::string& text) = 0;
    virtual void setRipProgress(int position) = 0;
    virtual void setEncodeStatus(const std::string& text) = 0;
    virtual void setEncodeProgress(int position) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual bool isMinimised() const = 0;
    // Copies the panel's fields into the settings and returns them: called
    // when a press of Start begins a new rip.
    virtual RipSettings takeRipSettings() = 0;
    // Why something did not work, as it happens ("track 3: rip failed: ...").
    virtual void showProblem(const std::string&) {}
    // How far one track of the run is in one stage, for a front end that
    // estimates the time left: `done` of its audio (0..1), and `ended` once
    // the stage is through with it, whatever came of it. A track that will
    // not be encoded (its rip failed or was cut short) ends its encode stage
    // unstarted.
    virtual void trackProgress(Stage, int32_t /*trackIndex*/, double /*done*/, bool /*ended*/) {}

  protected:
    ~CoordinatorView() = default;
};

class Coordinator {
  public:
    static constexpr const char* kTitle = program::kTitle;
    static constexpr const char* kStartText = "Start &It!";
    static constexpr const char* kStopText = "Stop &It!";
    // The coordination's own messages (see tagged_message_queue.h).
    static constexpr uint32_t MSG_DISC_OPENED = ::MSG_DISC_OPENED;
    static constexpr uint32_t MSG_WORKER_ENDED = ::MSG_WORKER_ENDED;

    Coordinator(CoordinatorView& view, TaggedMessageQueue& queue, RequestList& requests,
                std::unique_ptr<WorkerFactory> factory = std::make_unique<WorkerFactory>());
    // Stops and joins both workers: the panel is going away.
    ~Coordinator();
    Coordinator(const Coordinator&) = delete;
    Coordinator& operator=(const Coordinator&) = delete;

    void startClicked();
    void stopEncodeClicked();
    // A notification delivered on the coordinator's thread.
    void handleMessage(uint32_t sender, uint32_t message, uint32_t wParam, uint32_t lParam);
    // The title while minimised; nothing while the window is shown normally.
    void refreshTitle();
    // Stops and joins both workers, dropping queued jobs (the program closes).
    // Waits for every worker, also those being stopped in the background.
    void shutdown();

    // Start was pressed and the disc is being opened, off this thread.
    bool isOpening() const { return opener_.joinable(); }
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
    TrackOutcomes& outcomes() { return outcomes_; }

    // The AccurateRip database's response for the disc to come, which the
    // rip log judges every track against; `file` names it in the log.
    void setAccurateRipResponse(std::string file, std::vector<AccurateRipPressing> pressings);
    // The rip log of the last run that ended, when one was written; else
    // why it could not be (empty when none was asked for).
    const std::string& logPath() const { return finisher_.logPath(); }
    const std::string& logProblem() const { return finisher_.logProblem(); }
    // The same for the playlist (none is written when nothing was encoded).
    const std::string& playlistPath() const { return finisher_.playlistPath(); }
    const std::string& playlistProblem() const { return finisher_.playlistProblem(); }
    // The files that kept the last start from ripping: a request that may
    // not replace files found these there (empty otherwise).
    const std::vector<std::string>& filesInTheWay() const { return filesInTheWay_; }

  private:
    // The tracks of the current run that did not come out right, for the
    // rows' closing text.
    struct Problems {
        std::vector<int> failed;        // 1-based track numbers
        std::vector<int> notReadWhole;  // ripped with unreadable stretches
        std::string summary() const;    // "track 3 failed; tracks 4, 5 not read whole"
    };

    void startRip();
    void discOpened(uint32_t sender, bool started);
    void handleRipStatus(uint32_t sender, uint32_t wParam, uint32_t lParam);
    void handleEncodeStatus(uint32_t sender, uint32_t wParam, uint32_t lParam);
    void handOn(uint32_t requestIndex, uint32_t trackIndex);
    // The pool started an encode worker, or could start none for `job`.
    void encoderStarted();
    void encodeNotStarted(const TrackJob& job);
    // One encode worker has ended by itself; the last one ends the row.
    void encoderEnded(uint32_t sender, int32_t number);
    // A stop request for the encoding: every encode worker goes, and the
    // tracks waiting for one are dropped.
    void stopEncoding(int32_t number);
    void showEncodeDone(EncodeWorker& worker, int32_t number);
    std::string encodeRowText() const;
    void ripTrackEnded(uint32_t requestIndex, uint32_t trackIndex);
    void encodeTrackEnded(uint32_t requestIndex, uint32_t trackIndex, double done);
    void noteRipOutcome(const TrackJob& job, const RipOutcome& rip);
    void noteEncodeOutcome(uint32_t requestIndex, uint32_t trackIndex);
    template <typename Worker>
    std::string doneText(Worker& worker, int32_t number, const Problems& problems);
    static std::string doneText(const std::string& done, const Problems& problems);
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
    RequestList& requests_;
    std::unique_ptr<WorkerFactory> factory_;
    // Written by the workers, so it must outlive them: declared before them.
    TrackOutcomes outcomes_;
    SenderTags tags_;
    WorkerSlot<RipWorker> ripWorker_;
    int32_t ripTrack_ = -1;  // the track the rip worker is on
    double ripDone_ = 0;     // how far into it
    EncodePool pool_;
    bool isRipping_ = false;
    bool isEncoding_ = false;
    bool stopWhenOpened_ = false;  // Stop was pressed while the disc was opened
    bool startHeld_ = false;       // Start was pressed while the last run was ending
    bool shutDown_ = false;
    Problems ripProblems_;
    Problems encodeProblems_;
    // The request the opening thread fills; untouched here until it is done.
    RipRequest openingRequest_;
    std::string openProblem_;  // why the disc could not be opened, set with it
    RunFinisher finisher_;
    std::vector<std::string> filesInTheWay_;
    std::thread opener_;
    // Declared last: its destructor waits for the workers being stopped,
    // while everything they use still exists.
    BackgroundWork background_;
};
