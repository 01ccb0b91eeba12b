// A thread-safe queue of tagged notifications for a front end without an
// event loop of its own (the batch mode, the coordinator's tests): workers
// post from their threads, the front end's thread takes them in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "coordinator.h"

namespace tonvale::coordination {

struct TaggedMessage {
    uint32_t sender = 0;
    uint32_t message = 0;
    uint32_t wParam = 0;
    uint32_t lParam = 0;
};

class BlockingMessageQueue final : public TaggedMessageQueue {
  public:
    void postTagged(uint32_t sender, uint32_t message, uint32_t wParam,
                    uint32_t lParam) noexcept override;

    // The oldest message, waiting up to `timeout` for one to arrive.
    std::optional<TaggedMessage> take(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<TaggedMessage> messages_;
};

}  // namespace tonvale::coordination
