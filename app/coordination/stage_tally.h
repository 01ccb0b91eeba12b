// How far the tracks of one run are in one stage (ripping or encoding), each
// weighed by its audio: what is done, and what is still to do. The encode
// row's bar for several encoders and the batch mode's estimate of the time
// left both read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonvale::coordination {

class StageTally {
  public:
    // One entry per track of the run, its audio in bytes. When every weight
    // is 0 (a disc without a table of contents) each track weighs the same.
    void reset(const std::vector<uint64_t>& weights);
    size_t trackCount() const { return tracks_.size(); }

    // `done` (0..1) of the track so far; ignored once the track has ended,
    // and when less than told before: encoders that share a track each tell
    // how far they are in their own stretch of it.
    void progress(int32_t track, double done);
    // The stage is through with the track, with `done` of it done: 1 when
    // finished, less when it failed or was cut short, 0 when it never
    // started (a track that will not be encoded). Its rest is no longer work
    // to do.
    void end(int32_t track, double done);

    bool hasEnded(int32_t track) const;
    double weight(int32_t track) const;
    // What is left of the track's audio to get through; 0 once it ended.
    double remainingBytes(int32_t track) const;
    // Bytes of audio got through so far, and still to get through.
    double doneBytes() const;
    double remainingBytes() const;
    // The share done, 0..1; 0 when there is no work at all.
    double fractionDone() const;

  private:
    struct Track {
        double weight = 0;
        double done = 0;
        bool ended = false;
    };
    Track* find(int32_t track);
    const Track* find(int32_t track) const;

    std::vector<Track> tracks_;
};

}  // namespace tonvale::coordination
