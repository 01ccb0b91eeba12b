/*
 * Sends a worker's notifications with its sender tag, either at once or, while held, keeps them
 * under a lock until release. Background jobs post MSG_WORKER_ENDED with sender 0 through the
 * joiner's end callback.
 */
#include "worker_slot.h"

#include <utility>

namespace tonvale::coordination {

void WorkerChannel::post(uint32_t message, uint32_t wParam, uint32_t lParam) noexcept {
    const std::lock_guard guard(lock_);
    if (!held_) {
        queue_.postTagged(sender_, message, wParam, lParam);
        return;
    }
    try {
        kept_.push_back({message, wParam, lParam});
    } catch (...) {
        // Out of memory: the notification is dropped, the worker goes on.
    }
}

void WorkerChannel::release() {
    const std::lock_guard guard(lock_);
    // Kept messages are sent under the same lock that post takes, so nothing posted during release
    // can overtake them.
    for (const Kept& m : kept_) {
        queue_.postTagged(sender_, m.message, m.wParam, m.lParam);
    }
    kept_.clear();
    held_ = false;
}

void BackgroundWork::run(std::function<void()> job) {
    joiner_.run(std::move(job), [&queue = queue_] { queue.postTagged(0, MSG_WORKER_ENDED, 0, 0); });
}

}  // namespace tonvale::coordination
