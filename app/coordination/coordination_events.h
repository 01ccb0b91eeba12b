// What the coordinator hears, as typed events. The workers post numbered
// messages whose parameters are packed (notifications.h): those numbers and
// layouts are shared with the workers and the front ends, so they stay; the
// coordinator turns each into an event with named fields as it arrives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "pipeline/track_job.h"

namespace tonvale::coordination {

// The two stages a track goes through.
enum class Stage { Rip, Encode };

// A worker's status changed: it gets ready, starts a track, makes the reel.
struct StatusChanged {
    Stage stage;
    uint16_t word;   // the status word its text is made from
    int32_t number;  // 1-based track number, with a track's word
};
// A worker is through with one track; its outcome is recorded already.
struct TrackFinished {
    Stage stage;
    int32_t requestIndex;  // 0..65535, as the message packs them
    int32_t trackIndex;
};
// A worker has finished its run, or (from the coordinator itself) a stop
// request for it.
struct AllFinished {
    Stage stage;
    int32_t number;
};
// How far a worker is into its track: `done` of `total`.
struct Progress {
    Stage stage;
    uint32_t done;
    int32_t total;
    // As a bar position, 0..100 (see progressBarPosition), and as the share
    // of the track, 0..1.
    int barPosition() const;
    double fraction() const;
};
// The disc of a new run was opened, or could not be: why not, and the
// request as the rip worker filled it.
struct DiscOpened {
    bool started = false;
    std::string problem;
    tonvale::pipeline::RipRequest request;
};
// Work in the background has ended: the run may be over now.
struct WorkerEnded {};
// The front end asks for the title to be brought up to date.
struct TitleDue {};

using CoordinatorEvent = std::variant<StatusChanged, TrackFinished, AllFinished, Progress,
                                      DiscOpened, WorkerEnded, TitleDue>;

// The event a worker's message stands for; nothing for a message number the
// coordination does not know. MSG_DISC_OPENED only says that the opening is
// done: its result is taken from the disc opener.
std::optional<CoordinatorEvent> workerEventOf(uint32_t message, uint32_t wParam, uint32_t lParam);

}  // namespace tonvale::coordination
