// Secure reading of CD audio: libcdio-paranoia's overlapped reads, verified
// against each other, jitter corrected and read again up to a limit where
// they disagree, over frames that come from a function of ours rather than a
// libcdio handle, so that disc images and scripted drives are read the same
// way as drives. Only the standard library shows here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frame_ledger.h"

// A run of frames, counted from frame 0 of the disc.
struct FrameRun {
    uint32_t first = 0;
    uint32_t count = 0;
};

// How long a secure read keeps at a frame, and when it ends.
struct SecureReadLimits {
    // Reads of a frame that fail, past its first, before it is given up
    // (never asked of the drive again): a drive that needs a second per
    // failed read then spends at most this many seconds and one per frame.
    int maxRetries = FrameLedger::kDefaultMaxRetries;
    // Reads of one stretch whose frames read but disagree before paranoia
    // gives it up.
    int maxRereads = 20;
    // Asked before every drive command: once true, nothing more is read and
    // every frame not yet handed out comes back as unreliable silence.
    StopCheck stopRequested;
};

class SecureReader {
  public:
    static constexpr uint32_t kFrameBytes = 2352;

    // Reads frames of [firstFrame, endFrame) from `source`. Paranoia's reads
    // stay inside that range, except single-frame reads just before it that
    // make a drive drop what it has cached; `source` refuses what it cannot
    // read. Every read goes through a FrameLedger: a frame given up is not
    // read again by paranoia, its confirmation or its settling either.
    SecureReader(FrameSource source, uint32_t firstFrame, uint32_t endFrame,
                 SecureReadLimits limits = {});
    ~SecureReader();
    SecureReader(const SecureReader&) = delete;
    SecureReader& operator=(const SecureReader&) = delete;

    // Fills `out` with the `count` frames from `frame` and returns, in order,
    // the runs among them that stayed unreliable: frames paranoia had to skip
    // after its re-reads, or could not read at all. What paranoia returned for
    // them is in `out` all the same: silence where the drive gave nothing,
    // else data that no second read confirmed. Frames are best asked for in
    // order; going back by any number of frames, or jumping ahead, starts the
    // reading again there. Frames outside the range are silence and
    // unreliable.
    std::vector<FrameRun> read(uint32_t frame, uint32_t count, uint8_t* out);

    // Gives up reading for good (the disc is gone), also from inside the
    // source during a read: that read returns at once without another call
    // of the source, and so does every later one, all silence and unreliable.
    void abandon();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
