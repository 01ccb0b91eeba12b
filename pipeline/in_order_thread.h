// Tasks run one after another, in the order they were given, on a thread of
// their own: work that follows each track of the rip (measuring, levelling)
// goes on beside the reads instead of holding them up, and still sees the
// tracks in disc order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tonvale::pipeline {

class InOrderThread {
  public:
    InOrderThread() = default;
    // Runs what is left, then joins.
    ~InOrderThread();
    InOrderThread(const InOrderThread&) = delete;
    InOrderThread& operator=(const InOrderThread&) = delete;

    // Queues `task` behind the others; the thread starts with the first.
    // When no thread can be made, the task runs at once on the caller's.
    void run(std::function<void()> task);
    // Returns once every task given has run; the thread is joined.
    void finish();

  private:
    void loop();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;  // under lock_
    bool closing_ = false;                     // under lock_
    std::thread thread_;                       // the giver's only
};

}  // namespace tonvale::pipeline
