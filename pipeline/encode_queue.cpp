#include "encode_queue.h"

namespace tonvale::pipeline {

void EncodeQueue::join() {
    const std::lock_guard guard(lock_);
    ++workers_;
}

void EncodeQueue::leave() {
    const std::lock_guard guard(lock_);
    if (workers_ > 0) {
        --workers_;
    }
}

bool EncodeQueue::takeOrLeave(TrackJob& job) {
    const std::lock_guard guard(lock_);
    if (jobs_.empty()) {
        // Deciding and leaving are one step, so a push either lands before
        // it (and is taken here) or sees one worker fewer.
        if (workers_ > 0) {
            --workers_;
        }
        return false;
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
}

bool EncodeQueue::push(const TrackJob& job) {
    const std::lock_guard guard(lock_);
    if (closed_ || workers_ == 0) {
        return false;
    }
    jobs_.push_back(job);
    return true;
}

void EncodeQueue::close() {
    const std::lock_guard guard(lock_);
    closed_ = true;
    jobs_.clear();
}

size_t EncodeQueue::waiting() const {
    const std::lock_guard guard(lock_);
    return jobs_.size();
}

size_t EncodeQueue::workers() const {
    const std::lock_guard guard(lock_);
    return workers_;
}

}  // namespace tonvale::pipeline
