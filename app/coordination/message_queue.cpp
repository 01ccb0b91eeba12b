/*
 * Holds tagged messages in a deque guarded by one mutex: postTagged appends a message and wakes
 * one waiting taker, and take removes the oldest message or gives up after its timeout.
 */
#include "message_queue.h"

namespace tonvale::coordination {

void BlockingMessageQueue::postTagged(uint32_t sender, uint32_t message, uint32_t wParam,
                                      uint32_t lParam) noexcept {
    try {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back({sender, message, wParam, lParam});
        }
        // The notification comes after the lock is released, so the woken taker does not block on
        // it.
        arrived_.notify_one();
    } catch (...) {
        // Out of memory: the message is dropped, the worker goes on.
    }
}

std::optional<TaggedMessage> BlockingMessageQueue::take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) {
        return std::nullopt;
    }
    TaggedMessage next = messages_.front();
    messages_.pop_front();
    return next;
}

}  // namespace tonvale::coordination
