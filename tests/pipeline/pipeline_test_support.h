// Small helpers for the worker tests: a scratch folder, WAV files of known
// audio, and a gate that holds a worker's thread at a chosen message.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "recording_target.h"
#include "tests/fakes/scratch_dir.h"

bool fileExists(const std::string& path);
uintmax_t fileSize(const std::string& path);

// A WAV file as the ripper writes it: header, then `seconds` of a chord.
void writeTestWav(const std::string& path, double seconds);

// The messages of one worker's status stream, with its progress messages
// folded away: what is left must be the exact status sequence.
std::vector<Posted> statusOnly(const std::vector<Posted>& messages, uint32_t statusMessage);

// Progress messages between the status message at `from` and the next
// status message of the same number.
std::vector<Posted> progressAfter(const std::vector<Posted>& messages, const Posted& from,
                                  uint32_t progressMessage);

// Holds the posting thread at the first message matching `at` that follows
// the message `armedBy`, until `release()` is called or the condition given
// to `install` becomes true.
class Gate {
  public:
    Gate(Posted armedBy, std::function<bool(const Posted&)> at)
        : armedBy_(armedBy), at_(std::move(at)) {}

    template <class Until>
    void install(RecordingTarget& target, Until until) {
        target.onPost = [this, until](const Posted& p) {
            if (p == armedBy_) {
                armed_ = true;
            } else if (armed_ && !reachedOnce_ && at_(p)) {
                reachedOnce_ = true;
                reached_.set_value();
                while (!until() && released_.wait_for(std::chrono::milliseconds(1)) !=
                                       std::future_status::ready) {
                }
            }
        };
    }
    bool waitReached(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return reachedFuture_.wait_for(timeout) == std::future_status::ready;
    }
    void release() { releaseSignal_.set_value(); }

  private:
    Posted armedBy_;
    std::function<bool(const Posted&)> at_;
    bool armed_ = false;        // posting thread only
    bool reachedOnce_ = false;  // posting thread only
    std::promise<void> reached_;
    std::future<void> reachedFuture_ = reached_.get_future();
    std::promise<void> releaseSignal_;
    std::shared_future<void> released_ = releaseSignal_.get_future().share();
};

// Matches any message with number `message`.
inline std::function<bool(const Posted&)> anyOf(uint32_t message) {
    return [message](const Posted& p) { return p.message == message; };
}
