#include "worker_thread.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tonvale::pipeline {

#endif

namespace {

constexpr int kNicest = 19;

int currentThreadTid() {
#ifdef __linux__
    return static_cast<int>(syscall(SYS_gettid));
#else
    return 0;
#endif
}

}  // namespace

WorkerThread::~WorkerThread() {
    stopAndJoin();
}

void WorkerThread::run() {}

bool WorkerThread::start() {
    if (started_) {
        return false;  // a worker runs once; new work gets a new worker
    }
    try {
        thread_ = std::thread(&WorkerThread::threadProc, this);
    } catch (const std::system_error&) {
        return false;
    }
    started_ = true;
    return true;
}

void WorkerThread::threadProc(WorkerThread* self) {
    if (self == nullptr) {
        return;
    }
    {
        std::lock_guard guard(self->lock_);
        self->threadTid_ = currentThreadTid();
        self->applyNiceIncrementLocked();
        // Codes asked for before the thread existed take effect now, before
        // the first pass of work.
        if (isValidCode(self->threadPriorityCode_)) {
            self->applyThreadPriorityLocked();
        }
    }
    for (;;) {
        {
            std::lock_guard guard(self->lock_);
            if (!self->running_) {
                break;
            }
        }
        if (self->sleepInterval_ != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(self->sleepInterval_));
        }
        self->run();
    }
    std::lock_guard guard(self->lock_);
    self->finished_ = true;
    self->threadTid_ = 0;
    self->finishedChanged_.notify_all();
}

bool WorkerThread::isStopRequested() {
    std::lock_guard guard(lock_);
    return !running_;
}

void WorkerThread::clearRunning() {
    std::lock_guard guard(lock_);
    running_ = false;
}

void WorkerThread::stopAndJoin() {
    // No thread (never started, start failed, or already joined): nothing
    // to wait for.
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
        clearRunning();
        return;
    }
    {
        std::unique_lock guard(lock_);
        running_ = false;
        finishedChanged_.wait(guard, [this] { return finished_; });
    }
    thread_.join();
}

void WorkerThread::setSleepInterval(int32_t ms) {
    sleepInterval_ = ms < 0 ? 0 : ms;
}

int WorkerThread::setPriority(int32_t classCode, int32_t threadCode) {
    if (!isValidCode(classCode) || !isValidCode(threadCode)) {
        return 0;
    }
    std::lock_guard guard(lock_);
    priorityClassCode_ = classCode;
    threadPriorityCode_ = threadCode;
    // Before the thread runs (or after it ended) the codes wait for the next
    // thread start; there is nothing to apply them to now.
    if (threadTid_ == 0) {
        return 0;
    }
    return applyThreadPriorityLocked() ? 1 : 0;
}

int32_t WorkerThread::priorityClassCode() {
    std::lock_guard guard(lock_);
    return priorityClassCode_;
}

int32_t WorkerThread::threadPriorityCode() {
    std::lock_guard guard(lock_);
    return threadPriorityCode_;
}

int WorkerThread::niceValueForCode(int32_t threadCode) {
    // Idle, lowest, below normal, normal, above normal, highest, time-critical.
    static constexpr std::array<int, 7> kNice = {19, 10, 5, 0, -5, -10, -20};
    return kNice[static_cast<size_t>(threadCode + 3)];
}

void WorkerThread::applyNiceIncrementLocked() {
#ifdef __linux__
    if (niceIncrement_ == 0) {
        return;
    }
    // A new thread starts at the nice value of the thread that created it.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(threadTid_));
    if (errno != 0) {
        return;
    }
    setpriority(PRIO_PROCESS, static_cast<id_t>(threadTid_),
                std::min(kNicest, current + niceIncrement_));
#endif
}

bool WorkerThread::applyThreadPriorityLocked() {
#ifdef __linux__
    // Linux keeps a nice value per thread, so this moves the worker alone.
    // Raising a priority needs privileges and may be refused; the worker
    // then keeps the priority it has.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadTid_),
                       niceValueForCode(threadPriorityCode_)) == 0;
#else
    return false;
#endif
}

}  // namespace tonvale::pipeline
