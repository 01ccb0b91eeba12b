// Where the workers post their notifications: the main panel's window on the
// desktop, a recorder in the tests, a console front end in batch mode.
#pragma once

#include <cstdint>

namespace tonvale::pipeline {

class MessageTarget {
  public:
    // Queues (message, wParam, lParam) for the target's own thread. Must never
    // wait for that thread and never throw; a message that cannot be queued is
    // dropped.
    virtual void post(uint32_t message, uint32_t wParam, uint32_t lParam) noexcept = 0;

  protected:
    ~MessageTarget() = default;
};

}  // namespace tonvale::pipeline
