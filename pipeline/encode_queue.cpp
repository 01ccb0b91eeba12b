#include "encode_queue.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "split_encode.h"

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
    // max_element keeps the first of equals: the oldest of the longest.
    const auto longest = std::max_element(
        jobs_.begin(), jobs_.end(),
        [](const Waiting& a, const Waiting& b) { return a.wavBytes < b.wavBytes; });
    job = std::move(longest->job);
    jobs_.erase(longest);
    return true;
}

bool EncodeQueue::push(const TrackJob& job) {
    // Looked at before the lock: the workers need not wait for the disk.
    // A segment counts as long as its own stretch of the track.
    std::error_code error;
    const uintmax_t size = job.split ? job.split->bytesOf(job.segment)
                                     : std::filesystem::file_size(job.basePath + ".wav", error);
    const uint64_t wavBytes = error ? 0 : static_cast<uint64_t>(size);
    const std::lock_guard guard(lock_);
    if (closed_ || workers_ == 0) {
        return false;
    }
    jobs_.push_back({job, wavBytes});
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
