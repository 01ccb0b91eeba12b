// The base of the two background workers: one thread that calls `run` while
// `running` is set, and the two flags through which the user-interface thread
// and the worker agree on stopping.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tonvale::pipeline {

class WorkerThread {
  public:
    WorkerThread() = default;
    // Stops and joins a thread that is still alive, so the thread never
    // outlives the object. Derived workers join in their own destructors,
    // before their members go away.
    virtual ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Creates the thread; true when it exists. A worker is started once.
    bool start();

    // True once `running` has been cleared, by `stopAndJoin` or by `run`.
    bool isStopRequested();

    // Clears `running`, waits until the thread has left its loop, then joins
    // it. Returns at once when no thread was ever created or it was already
    // joined.
    void stopAndJoin();

    // Milliseconds slept before each call of `run`; set it before `start`.
    void setSleepInterval(int32_t ms);

    // Priority codes -3 (idle) .. 3 (time-critical) for the process class and
    // the thread. A code outside -3..3 is rejected and nothing changes. On
    // Linux only the thread code is applied, as a nice value of the worker
    // thread alone; the process class is recorded but never applied, since it
    // would move the user-interface thread too. Codes given before `start`
    // are applied by the thread itself as its first step. Returns non-zero
    // when the thread priority was applied now.
    int setPriority(int32_t classCode, int32_t threadCode);

    int32_t priorityClassCode();
    int32_t threadPriorityCode();

    // Makes the thread `steps` nicer than the thread that started it (at most
    // nice 19) as its first step; 0 leaves its priority alone. Set it before
    // `start`. Becoming nicer needs no privileges, so it always takes
    // effect, whatever priority the program itself was started at.
    void setNiceIncrement(int steps) { niceIncrement_ = steps < 0 ? 0 : steps; }

    // The nice value that thread code -3..3 selects on Linux.
    static int niceValueForCode(int32_t threadCode);

  protected:
    // One pass of the worker's work, on the worker's thread.
    virtual void run();

    // For workers with data of their own under the same lock (the encode
    // worker's job list). The `Locked` helpers require the lock to be held.
    std::unique_lock<std::mutex> lockState() { return std::unique_lock(lock_); }
    bool isRunningLocked() const { return running_; }
    void clearRunningLocked() { running_ = false; }
    // Clears `running` under the lock.
    void clearRunning();

  private:
    static void threadProc(WorkerThread* self);
    static bool isValidCode(int32_t code) { return code >= -3 && code <= 3; }
    // Applies the stored thread code to the live thread; lock held.
    bool applyThreadPriorityLocked();
    // Moves the live thread `niceIncrement_` steps nicer; lock held.
    void applyNiceIncrementLocked();

    std::thread thread_;
    bool started_ = false;  // user-interface thread only
    std::mutex lock_;
    std::condition_variable finishedChanged_;
    bool running_ = true;    // under lock_
    bool finished_ = false;  // under lock_
    int threadTid_ = 0;      // kernel id of the live thread, under lock_; 0 before it runs
    int32_t sleepInterval_ = 20;
    int niceIncrement_ = 0;  // written before start
    // Out of range until a valid request is made: "no priority asked for".
    int32_t priorityClassCode_ = 32;    // under lock_
    int32_t threadPriorityCode_ = -15;  // under lock_
};

}  // namespace tonvale::pipeline
