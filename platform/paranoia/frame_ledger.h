// The drive as a secure read reaches it: every read goes through a ledger of
// the frames that failed, so that an unreadable frame costs a fixed number of
// drive commands however often paranoia, its confirmation reads or its
// halving come back to it, and a stop ends the commands at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

// Reads `count` frames of 2352 bytes from `frame` into `out`; false when they
// could not all be read (what `out` then holds is not used).
using FrameSource = std::function<bool(uint32_t frame, uint32_t count, uint8_t* out)>;

// True once the reading is to end; asked before every drive command.
using StopCheck = std::function<bool()>;

class FrameLedger {
  public:
    static constexpr uint32_t kFrameBytes = 2352;
    // The most frames one command asks for.
    static constexpr uint32_t kMostFramesPerCommand = 26;
    // Eight reads again after the first failure: a scratch of 300 frames
    // costs fewer failed commands than cd-paranoia spends on it, and a frame
    // a drive reads at its ninth attempt is still read.
    static constexpr int kDefaultMaxRetries = 8;

    // A frame that failed `maxRetries` + 1 reads is given up: it is never
    // asked of `source` again. Every failed command counts against one
    // frame, so a stretch of bad frames costs about `maxRetries` + 1 failed
    // commands a frame (more only where finding a frame took more). A
    // negative count is taken as 0.
    FrameLedger(FrameSource source, int maxRetries, StopCheck stopRequested = nullptr);

    // Reads as many frames from `from` on, in order and at most `count`, as
    // the drive gives; returns how many are in `out`. A frame known to fail
    // is read alone, and so are the few after it, so that a failure is the
    // frame's own; the read ends before a frame that was given up, without a
    // command. A read of several frames that fails is halved until the first
    // frame that does not read is found, which counts each failed read.
    uint32_t readPrefix(uint32_t from, uint32_t count, uint8_t* out);
    // The same, true only when all `count` frames were read.
    bool readAll(uint32_t from, uint32_t count, uint8_t* out) {
        return readPrefix(from, count, out) == count;
    }

    bool givenUp(uint32_t frame) const;
    // Once a stop was seen, no command is sent any more.
    bool stopped() const { return stopped_; }

  private:
    // Frames after one that failed that are read alone.
    static constexpr uint32_t kNearFrames = 8;

    struct Record {
        int failures = 0;
        bool failedLast = false;  // its last read failed
    };

    // Whether `frame` is read alone: it failed its last read, or one of the
    // kNearFrames before it did.
    bool readAlone(uint32_t frame) const;
    bool failedLast(uint32_t frame) const;
    // One command; false when it failed or a stop came first (no command).
    bool command(uint32_t from, uint32_t count, uint8_t* out);
    void noteFailures(uint32_t frame, int failures);
    void noteRead(uint32_t from, uint32_t count);
    // The longest prefix of [from, from + count) that reads, by halving a
    // failed read; the frame after it counts a failure.
    uint32_t readRun(uint32_t from, uint32_t count, uint8_t* out);

    FrameSource source_;
    int allowedFailures_;
    StopCheck stopRequested_;
    bool stopped_ = false;
    std::map<uint32_t, Record> records_;  // frames that failed at least once
};
