// Opens the disc of a new run on a thread of its own: a drive may take long
// to answer, or never, and the coordinator's thread must not wait for it.
// The thread posts MSG_DISC_OPENED, tagged with the rip worker's sender, when
// it is done; the result is then taken from here.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "coordination_events.h"
#include "pipeline/rip_worker.h"
#include "tagged_message_queue.h"
#include "worker_slot.h"

namespace tonvale::coordination {

class DiscOpener {
  public:
    DiscOpener() = default;
    // Waits for the thread: it writes into this object.
    ~DiscOpener();
    DiscOpener(const DiscOpener&) = delete;
    DiscOpener& operator=(const DiscOpener&) = delete;

    // Starts the slot's rip worker on `request` off this thread.
    void open(const WorkerSlot<tonvale::pipeline::RipWorker>& slot,
              tonvale::pipeline::RipRequest request, TaggedMessageQueue& queue);
    bool isOpening() const { return thread_.joinable(); }
    // Once MSG_DISC_OPENED came: joins the thread and hands over whether the
    // rip worker started, the request it filled and, if it did not start,
    // why not.
    DiscOpened finish();
    // Waits for the thread and forgets what it opened (the program closes).
    void abandon();

  private:
    std::thread thread_;
    // Written by the thread, read once it is joined.
    DiscOpened result_;
    std::string driveProblem_;
};

}  // namespace tonvale::coordination
