// The road from the workers' threads to the coordinator's: every notification
// is tagged with the worker that posted it, so that messages of a worker that
// is already gone are never taken for those of its successor.
#pragma once

#include <cstdint>

#include "pipeline/notifications.h"

// Posted by the thread that opens the disc when it is done: wParam 1 when
// the rip worker started, 0 when it did not.
constexpr uint32_t MSG_DISC_OPENED = MSG_ENCODE_PROGRESS + 1;
// Posted with sender 0 when work done in the background has ended (a worker
// stopped and joined, a run's files tagged): the run may be over now.
constexpr uint32_t MSG_WORKER_ENDED = MSG_DISC_OPENED + 1;

namespace tonvale::coordination {

// Carries a worker's notifications to the coordinator's thread. Must never
// wait or throw.
class TaggedMessageQueue {
  public:
    virtual void postTagged(uint32_t sender, uint32_t message, uint32_t wParam,
                            uint32_t lParam) noexcept = 0;

  protected:
    ~TaggedMessageQueue() = default;
};

}  // namespace tonvale::coordination
