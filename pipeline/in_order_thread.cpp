/*
 * Runs tasks one at a time, in the order given, on a thread that run starts with the first task;
 * finish marks closing, lets the loop drain the queue and joins. The queue and the closing flag
 * are shared under lock_, and changed_ signals both.
 */
#include "in_order_thread.h"

#include <system_error>
#include <utility>

namespace tonvale::pipeline {

InOrderThread::~InOrderThread() {
    finish();
}

void InOrderThread::run(std::function<void()> task) {
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&InOrderThread::loop, this);
        } catch (const std::system_error&) {
            // Late rather than lost: the caller's thread does it.
            task();
            return;
        }
    }
    {
        const std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
}

void InOrderThread::finish() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard guard(lock_);
        closing_ = true;
    }
    changed_.notify_one();
    thread_.join();
    const std::lock_guard guard(lock_);
    // Cleared so that a later run starts a new thread that keeps waiting rather than exiting as
    // soon as its queue is empty.
    closing_ = false;
}

void InOrderThread::loop() {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
        if (tasks_.empty()) {
            return;  // closing, and nothing left
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace tonvale::pipeline
