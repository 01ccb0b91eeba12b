// A worker as the coordination holds it: the worker, the channel its
// notifications go through and the sender tag they carry; and the work that
// is done off the coordinator's thread, such as ending a worker that may be
// inside a read of a hanging drive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "background_joiner.h"
#include "pipeline/message_target.h"
#include "tagged_message_queue.h"

namespace tonvale::coordination {

// Posts a worker's notifications with the worker's sender tag. A held channel
// keeps them, in order, until it is released: the rip worker starts posting
// while its disc is being opened, before the coordinator knows its request.
class WorkerChannel final : public tonvale::pipeline::MessageTarget {
  public:
    WorkerChannel(TaggedMessageQueue& queue, uint32_t sender, bool held)
        : queue_(queue), sender_(sender), held_(held) {}
    void post(uint32_t message, uint32_t wParam, uint32_t lParam) noexcept override;
    // Passes on what was kept, then every later message as it comes.
    void release();

  private:
    struct Kept {
        uint32_t message, wParam, lParam;
    };
    TaggedMessageQueue& queue_;
    const uint32_t sender_;
    std::mutex lock_;
    bool held_;
    std::vector<Kept> kept_;
};

// One worker and the channel it posts through. Shared, so that a worker
// being stopped in the background keeps both until it has ended.
template <typename Worker>
struct WorkerSlot {
    std::shared_ptr<Worker> worker;
    std::shared_ptr<WorkerChannel> channel;
    uint32_t sender = 0;
    explicit operator bool() const { return worker != nullptr; }
};

// Hands out sender tags: every worker, and every group of encode workers,
// gets a number of its own. 0 is nobody's.
class SenderTags {
  public:
    uint32_t next() { return next_++; }

  private:
    uint32_t next_ = 1;
};

// Runs work on threads of its own, each telling the coordinator's thread to
// look again (MSG_WORKER_ENDED) once it counts as ended.
class BackgroundWork {
  public:
    explicit BackgroundWork(TaggedMessageQueue& queue) : queue_(queue) {}

    void run(std::function<void()> job);
    // Stops, joins and destroys the slot's worker in the background; the
    // slot is empty at once.
    template <typename Worker>
    void dispose(WorkerSlot<Worker>& slot) {
        if (slot.worker) {
            // The channel goes after the worker, which posts through it until
            // it has ended.
            run([worker = std::move(slot.worker), channel = std::move(slot.channel)]() mutable {
                worker->stopAndJoin();
                worker.reset();
                channel.reset();
            });
        }
        slot.worker.reset();
        slot.channel.reset();
    }
    bool busy() const { return joiner_.busy(); }
    void waitForAll() { joiner_.waitForAll(); }

  private:
    TaggedMessageQueue& queue_;
    BackgroundJoiner joiner_;
};

}  // namespace tonvale::coordination
