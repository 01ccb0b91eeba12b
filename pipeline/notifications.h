// The messages the workers post to the main panel, how their parameters are
// packed, the progress throttle and the status texts the panel has a worker
// build. The workers never wait for the panel: posting is all they do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "message_target.h"
#include "track_job.h"

// Message numbers, counted from the first private window message (1024).
constexpr uint32_t MSG_REFRESH_TITLE = 1027;
constexpr uint32_t MSG_RIP_STATUS = 1028;
constexpr uint32_t MSG_RIP_PROGRESS = 1029;
constexpr uint32_t MSG_ENCODE_STATUS = 1030;
constexpr uint32_t MSG_ENCODE_PROGRESS = 1031;

// Event values, the lParam of a status message. The high half of the first
// two is the status word the panel hands to `statusText`.
constexpr uint32_t EVENT_INIT = 0xFFFDFFFD;
constexpr uint32_t EVENT_TRACK_STARTED = 0xFFFEFFFE;
constexpr uint32_t EVENT_TRACK_FINISHED = 0xFFFFFFFE;
constexpr uint32_t EVENT_ALL_FINISHED = 0xFFFFFFFF;
// The rip worker makes the sampler reel after its last track.
constexpr uint32_t EVENT_REEL = 0xFFF0FFF0;

// Status words understood by `StatusText::update`.
constexpr uint16_t STATUS_QUERY = 0xFFFC;
constexpr uint16_t STATUS_INIT = 0xFFFD;
constexpr uint16_t STATUS_TRACK = 0xFFFE;
constexpr uint16_t STATUS_DONE = 0xFFFF;
constexpr uint16_t STATUS_REEL = 0xFFF0;

namespace tonvale::pipeline {

// Which job a status message is about. Packed into its wParam: the track
// index in bits 16..31 (signed: -1 is the hidden track before track 1), the
// request index in bits 0..15, each cut to 16 bits; messages pack and unpack
// it here alone.
struct JobIdentity {
    int32_t request = 0;
    int32_t track = 0;

    uint32_t pack() const;
    // Each index as the 16 bits it was cut to.
    static JobIdentity unpack(uint32_t wParam);
    bool operator==(const JobIdentity&) const = default;
};

// wParam of a job's status messages: JobIdentity{request, track}.pack().
uint32_t jobIdentity(const TrackJob& job);
// wParam of EVENT_ALL_FINISHED (and EVENT_REEL): the request index in bits
// 0..15, as JobIdentity{requestIndex, 0} packs it.
uint32_t allFinishedParam(int32_t requestIndex);

// What a receiver makes of a status message.
enum class StatusEvent { AllFinished, TrackFinished, StatusChange };

struct StatusMessage {
    StatusEvent event;
    uint16_t word;   // status word, for StatusChange
    int32_t number;  // 1-based track number, for StatusChange
};

// Classifies (wParam, lParam) of a status message. A stop request (0, -1)
// comes out as AllFinished.
StatusMessage classifyStatus(uint32_t wParam, uint32_t lParam);

// The percentage a progress message stands for, as a bar position 0..100:
// truncated toward zero; not-a-number and anything below 0 show as 0,
// anything above 100 as 100.
int progressBarPosition(uint32_t done, int32_t total);

// Lets a progress message through only when the percentage has grown by more
// than 2 points since the last one let through for the current track.
class ProgressThrottle {
  public:
    // Call before each track, so its first report (even at 0 %) goes out.
    void beginTrack() { lastPercent_ = -100.0f; }
    // True when (done, total) should be posted; remembers it if so.
    bool admit(uint32_t done, int32_t total);
    float lastPercent() const { return lastPercent_; }

  private:
    float lastPercent_ = 0.0f;
};

// The words a status text is made of; the front end supplies them in its
// own language.
struct StatusWords {
    std::string initing;  // while the worker gets ready
    std::string done;     // once it has finished
    std::string track;    // followed by the track number
    // While the sampler reel is made.
    std::string reel{};
};

// A worker's status text, kept for the user-interface thread alone.
class StatusText {
  public:
    void setWords(StatusWords words) { words_ = std::move(words); }

    // INIT and DONE set the initing / done words, TRACK the track word and
    // the number ("track 3"),
    // QUERY keeps the text; each returns the text then held. Any other word
    // changes nothing and returns nullopt.
    std::optional<std::string> update(uint16_t word, int32_t number);

  private:
    StatusWords words_;
    std::string status_;
};

// The posting side of one worker: its two message numbers, the target and
// the progress throttle. Posting never waits; without a target nothing is
// posted.
class WorkerNotifier {
  public:
    WorkerNotifier(uint32_t statusMessage, uint32_t progressMessage)
        : statusMessage_(statusMessage), progressMessage_(progressMessage) {}

    // Set before the worker's thread starts; only read afterwards.
    void setTarget(MessageTarget* target) { target_ = target; }

    void postStatus(uint32_t wParam, uint32_t event) const;
    void postTrackStarted(const TrackJob& job);  // also resets the throttle
    void postTrackFinished(const TrackJob& job) const;
    void postAllFinished(int32_t requestIndex) const;
    void postReelStarted(int32_t requestIndex);  // also resets the throttle
    // Posts (done, total) when the throttle lets it through.
    void progress(uint32_t done, int32_t total);

  private:
    uint32_t statusMessage_;
    uint32_t progressMessage_;
    MessageTarget* target_ = nullptr;
    ProgressThrottle throttle_;
};

}  // namespace tonvale::pipeline
