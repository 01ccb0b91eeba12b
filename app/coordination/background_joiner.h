// Runs the joining of workers off the user-interface thread: a worker that is
// told to stop while inside a read of a hanging drive must not freeze the
// window while it finishes that read.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tonvale::coordination {

class BackgroundJoiner {
  public:
    BackgroundJoiner() = default;
    // Waits for every job: nothing may outlive its owner.
    ~BackgroundJoiner();
    BackgroundJoiner(const BackgroundJoiner&) = delete;
    BackgroundJoiner& operator=(const BackgroundJoiner&) = delete;

    // Runs `job` (stop, join and destroy a worker) on a thread of its own,
    // then `afterwards` once the job counts as ended (busy() no longer sees
    // it), so that it may tell the owner's thread to look again.
    void run(std::function<void()> job, std::function<void()> afterwards = nullptr);
    // Waits until every job has ended.
    void waitForAll();
    // Some job has not ended yet.
    bool busy() const;

  private:
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Joins the threads whose jobs have ended; user-interface thread only.
    void reapEnded();

    std::vector<Job> jobs_;
};

}  // namespace tonvale::coordination
