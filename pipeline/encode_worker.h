// The second stage of the pipeline: encodes the ripped tracks handed to it,
// in the order received, on its own thread. The user-interface thread keeps
// appending jobs while it works; once the list has run out the worker
// finishes and refuses further jobs, so every job is either encoded here or
// refused, never lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "message_target.h"
#include "mp3_encoder.h"
#include "notifications.h"
#include "track_job.h"
#include "track_outcomes.h"
#include "worker_thread.h"

class EncodeWorker : public WorkerThread {
  public:
    explicit EncodeWorker(Mp3Encoder encoder = Mp3Encoder());
    ~EncodeWorker() override;

    // Queues `firstJob` and starts the thread; false when no thread could be
    // created. Called once, on the user-interface thread.
    bool startWithJob(MessageTarget* panel, const TrackJob& firstJob);

    // Queues a copy of `job`. False, and nothing queued, once the worker has
    // found its list exhausted or has been told to stop.
    bool append(const TrackJob& job);

    // Before the thread starts: the words of the status texts, and where the
    // outcome of every job is recorded (before its EVENT_TRACK_FINISHED).
    void setStatusWords(StatusWords words) { status_.setWords(std::move(words)); }
    void setOutcomes(TrackOutcomes* outcomes) { outcomes_ = outcomes; }

    // The status text for `word` (see StatusText); user-interface thread.
    std::optional<std::string> statusText(uint16_t word, int32_t number);

    // Handed to the encoder with the worker as `userData`: false once a stop
    // was requested, otherwise posts throttled MSG_ENCODE_PROGRESS.
    static bool progressCallback(uint32_t done, int32_t total, void* userData);

  protected:
    void run() override;

  private:
    // Copies the job at currentIndex_ into `job`; when there is none, clears
    // `running` in the same locked step and returns false.
    bool takeNextJob(TrackJob& job);

    WorkerNotifier notifier_{MSG_ENCODE_STATUS, MSG_ENCODE_PROGRESS};
    StatusText status_;
    TrackOutcomes* outcomes_ = nullptr;
    uint32_t currentIndex_ = 0;   // worker thread only
    std::vector<TrackJob> jobs_;  // under the worker's lock; only grows
    Mp3Encoder encoder_;
};
