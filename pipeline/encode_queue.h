// The ripped tracks waiting for an encode worker, shared by every encode
// worker of one run of the encoding: each track is taken by exactly one of
// them. A worker that finds nothing waiting leaves in the same locked step,
// and a track is queued only while some worker has not left, so a queued
// track is always taken by someone, and a refused one is the caller's to
// keep (for the worker that comes next).
//
// Of the tracks that wait, the longest is taken first (by its WAV's size as
// the rip left it; equal ones in the order they came): a long track started
// last would be encoded alone at the end while the other encoders idle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "track_job.h"

namespace tonvale::pipeline {

class EncodeQueue {
  public:
    // A worker that will take tracks; before its thread starts.
    void join();
    // A worker that stops without having run out of tracks.
    void leave();
    // The longest waiting track into `job`, the oldest of equally long
    // ones; when none waits, the worker leaves and false is returned.
    bool takeOrLeave(TrackJob& job);

    // Queues a copy of `job` for whichever worker asks next. False, and
    // nothing queued, when every worker has left or the queue is closed.
    bool push(const TrackJob& job);
    // The encoding was stopped: what waits is dropped and every later push
    // refused.
    void close();

    size_t waiting() const;
    size_t workers() const;

  private:
    mutable std::mutex lock_;
    struct Waiting {
        TrackJob job;
        uint64_t wavBytes = 0;  // 0 when the WAV cannot be found
    };
    std::deque<Waiting> jobs_;
    size_t workers_ = 0;
    bool closed_ = false;
};

}  // namespace tonvale::pipeline
