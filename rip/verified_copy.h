// Test-and-copy: a track's audio is read a second time and each frame's CRC
// compared with the first read's. Frames whose reads differ are read again,
// a few at a time, until some read agrees with an earlier one (that content
// stands, and is written where the file holds other audio) or the re-reads
// run out (the frames are reported as differing; the file keeps their first
// read).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "rip_outcome.h"

namespace tonvale::rip {

// Reads output frames of a track, before any fade, as the first read took
// them: frame 0 is the first frame this reader was opened at.
class FrameReads {
  public:
    virtual ~FrameReads() = default;
    // The `count` frames (at most kFramesPerRead) from `first` on; the
    // pointer holds them until the next read. Frames the drive could not
    // read (silence in their place) go to `failed`, counted from `first`.
    virtual const uint8_t* read(uint32_t first, uint32_t count,
                                std::vector<UnreadableStretch>& failed) = 0;
};

// Opens fresh reads of the `count` output frames from output frame `first`:
// a fresh reader reads the drive again rather than a cache of the last one.
using FrameReadsOpener = std::function<std::unique_ptr<FrameReads>(uint32_t first, uint32_t count)>;
// Writes `count` frames of agreed audio (unfaded) over output frame `first`
// of the file; false when the write failed.
using FrameWriter = std::function<bool(uint32_t first, uint32_t count, const uint8_t* data)>;
// Told how many of the frames to verify have been read again; false stops.
using VerifyProgress = std::function<bool(uint32_t done, uint32_t total)>;

class VerifiedCopy {
  public:
    enum class Result { Done, Cancelled, WriteFailed };

    VerifiedCopy() = default;

    // Keeps the CRC of each frame of the first read of output frames
    // [first, first + count), before any fade.
    void noteFirstRead(uint32_t first, uint32_t count, const uint8_t* data);
    // Leaves frames out of the verification: ones the first read could not
    // read at all are silence the second read cannot confirm.
    void skip(const std::vector<UnreadableStretch>& stretches);

    // Reads every noted frame again and settles the ones that differ with up
    // to `rereads` further reads of each; fills `report` when done (reads 0
    // when no frame was left to compare).
    Result verify(const FrameReadsOpener& open, int rereads, const FrameWriter& write,
                  const VerifyProgress& progress, VerifyReport& report);

    // Whether verify() wrote agreed audio over the first read somewhere.
    bool rewrote() const { return rewrote_; }

  private:
    struct Frame {
        uint32_t firstCrc = 0;
        bool checked = true;  // false: left out
        bool settled = false;
        int reads = 1;
        std::vector<uint32_t> crcs;  // every read's CRC while unsettled
    };

    enum class Take { Open, AgreesWithFile, AgreesOtherwise };

    // Takes one more read of frame `index`.
    Take take(uint32_t index, const uint8_t* data, bool failed);
    // Reads the unsettled frames of [chunkStart, chunkEnd) again, up to
    // `rereads` times, writing the ones that settle on other audio.
    Result rereadChunk(const FrameReadsOpener& open, uint32_t chunkStart, uint32_t chunkEnd,
                       int rereads, const FrameWriter& write, const std::function<bool()>& goOn);

    std::vector<Frame> frames_;
    bool rewrote_ = false;
};

}  // namespace tonvale::rip
