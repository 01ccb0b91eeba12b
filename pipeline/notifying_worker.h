// What the two workers share beyond their thread: they tell the user-
// interface thread what they do (status messages, throttled progress) and
// what became of each job, and answer the progress and stop callbacks of the
// rip and the encoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "notifications.h"
#include "track_outcomes.h"
#include "worker_thread.h"

namespace tonvale::pipeline {

class NotifyingWorker : public WorkerThread {
  public:
    NotifyingWorker(uint32_t statusMessage, uint32_t progressMessage)
        : notifier_{statusMessage, progressMessage} {}

    // Before the thread starts: the words of the status texts, and where the
    // outcome of every job is recorded (before its EVENT_TRACK_FINISHED).
    void setStatusWords(StatusWords words) { status_.setWords(std::move(words)); }
    void setOutcomes(TrackOutcomes* outcomes) { outcomes_ = outcomes; }

    // The status text for `word` (see StatusText); user-interface thread.
    std::optional<std::string> statusText(uint16_t word, int32_t number) {
        return status_.update(word, number);
    }

    // What the callbacks below take as `userData`: this worker.
    void* callbackData() { return this; }
    // Handed to the rip or the encoder with callbackData(): false once a stop
    // was requested, otherwise posts throttled progress.
    static bool progressCallback(uint32_t done, int32_t total, void* userData);
    // The same without posting progress: false once a stop was requested.
    static bool stopCallback(uint32_t done, int32_t total, void* userData);

  protected:
    WorkerNotifier notifier_;
    TrackOutcomes* outcomes_ = nullptr;

  private:
    StatusText status_;
};

}  // namespace tonvale::pipeline
