/*
 * Computes a track's checksums on a worker thread while the rip goes on. add places each chunk in
 * a ring of pending_ slots, indexed by the running counts added_ and summed_, and waits when the
 * ring is full. The worker wakes when half the ring is filled or a caller waits, and sums the
 * chunks in order. finish must follow the last add: it waits until every chunk is summed, joins
 * the worker and returns the sums.
 */
#include "checksum_thread.h"

#include <algorithm>
#include <system_error>

namespace tonvale::rip {

ChecksumThread::ChecksumThread(uint64_t totalSamples, TrackPlace place, size_t maxPending)
    : sums_(totalSamples, place),
      pending_(std::max<size_t>(maxPending, 1)),
      wakeAt_(std::max<size_t>(pending_.size() / 2, 1)) {
    try {
        thread_ = std::thread(&ChecksumThread::run, this);
    } catch (const std::system_error&) {
        // No thread to be had (the process is at its limit): add() sums the
        // chunks itself, which only costs time.
    }
}

ChecksumThread::~ChecksumThread() {
    stop();
}

void ChecksumThread::add(const uint8_t* data, size_t size) {
    if (!thread_.joinable()) {
        sums_.add(data, size);
        return;
    }
    // At most size − 1 chunks pending, so slot added_ % size is not one the worker has yet to
    // read.
    waitUntilPending(pending_.size() - 1);
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        pending_[added_ % pending_.size()] = {data, size};
        ++added_;
        // Woken only as the count reaches wakeAt_. Once awake, the worker drains every chunk, so
        // later adds need no notify.
        wake = added_ - summed_ == wakeAt_;
    }
    if (wake) {
        chunksWaiting_.notify_one();
    }
}

void ChecksumThread::waitUntilPending(size_t chunks) {
    std::unique_lock lock(mutex_);
    if (added_ - summed_ <= chunks) {
        return;
    }
    // Makes the worker sum below wakeAt_, so the wait can end.
    callerWaiting_ = true;
    chunksWaiting_.notify_one();
    chunkSummed_.wait(lock, [this, chunks] { return added_ - summed_ <= chunks; });
    callerWaiting_ = false;
}

const TrackChecksums& ChecksumThread::finish() {
    waitUntilPending(0);
    stop();
    return sums_;
}

void ChecksumThread::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    chunksWaiting_.notify_one();
    thread_.join();
}

void ChecksumThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        chunksWaiting_.wait(lock, [this] {
            return stopping_ || added_ - summed_ >= wakeAt_ || (callerWaiting_ && summed_ < added_);
        });
        // Once awake, every chunk that waits, also those added meanwhile.
        while (!stopping_ && summed_ < added_) {
            const Chunk chunk = pending_[summed_ % pending_.size()];
            // The lock is dropped while summing so that add can queue more. summed_ rises only
            // after the chunk is in sums_.
            lock.unlock();
            sums_.add(chunk.data, chunk.size);
            lock.lock();
            ++summed_;
            if (callerWaiting_) {
                chunkSummed_.notify_one();
            }
        }
        // Chunks still pending are left unsummed. finish waits for them first, so only a
        // destructor without finish drops them.
        if (stopping_) {
            return;
        }
    }
}

}  // namespace tonvale::rip
