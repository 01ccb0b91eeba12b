// A track's checksums summed on a thread of their own, so that summing one
// chunk overlaps with reading and writing the next ones. Chunks are handed
// over by address, not copied: the caller leaves a chunk's bytes as they are
// until waitUntilPending says the thread is done with them. Chunks are summed
// in the order they were handed over. One thread hands chunks over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "checksums.h"

namespace tonvale::rip {

class ChecksumThread {
  public:
    // At most `maxPending` chunks wait to be summed at a time. When no thread
    // can be started the chunks are summed at once on the caller's thread.
    ChecksumThread(uint64_t totalSamples, TrackPlace place, size_t maxPending);
    // Stops the thread after the chunk it is summing; chunks not yet summed
    // are dropped.
    ~ChecksumThread();
    ChecksumThread(const ChecksumThread&) = delete;
    ChecksumThread& operator=(const ChecksumThread&) = delete;

    // Hands over the next chunk; waits while `maxPending` chunks are pending.
    void add(const uint8_t* data, size_t size);
    // Blocks until no more than `chunks` chunks handed over are still to be
    // summed: every earlier chunk is done with and may be overwritten.
    void waitUntilPending(size_t chunks);
    // Sums every chunk handed over and ends the thread; no chunk may be added
    // afterwards.
    const TrackChecksums& finish();

  private:
    struct Chunk {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };

    void run();
    void stop();

    TrackChecksums sums_;         // the thread's alone while it runs
    std::vector<Chunk> pending_;  // chunk n waits in pending_[n % size]
    // The thread sleeps until half the ring waits, or the caller waits for
    // it: one wake-up, which costs the caller a system call, per batch of
    // chunks rather than per chunk.
    size_t wakeAt_;
    std::mutex mutex_;
    std::condition_variable chunksWaiting_;
    std::condition_variable chunkSummed_;
    uint64_t added_ = 0;
    uint64_t summed_ = 0;
    bool callerWaiting_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tonvale::rip
