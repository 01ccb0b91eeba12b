// Secure reading of CD audio: libcdio-paranoia's overlapped reads, verified
// against each other, jitter corrected and read again up to a limit where
// they disagree, over frames that come from a function of ours rather than a
// libcdio handle, so that disc images and scripted drives are read the same
// way as drives. Only the standard library shows here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Reads `count` frames of 2352 bytes from `frame` into `out`; false when they
// could not all be read (what `out` then holds is not used).
using FrameSource = std::function<bool(uint32_t frame, uint32_t count, uint8_t* out)>;

// A run of frames, counted from frame 0 of the disc.
struct FrameRun {
    uint32_t first = 0;
    uint32_t count = 0;
};

class SecureReader {
  public:
    static constexpr uint32_t kFrameBytes = 2352;
    // Reads of one stretch before paranoia gives it up.
    static constexpr int kDefaultRereads = 20;

    // Reads frames of [firstFrame, endFrame) from `source`. Paranoia's reads
    // stay inside that range, except single-frame reads just before it that
    // make a drive drop what it has cached; `source` refuses what it cannot
    // read.
    SecureReader(FrameSource source, uint32_t firstFrame, uint32_t endFrame,
                 int maxRereads = kDefaultRereads);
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
