// A scripted CD drive for tests: a CdromApi whose answers come from a
// DriveScript. Function pointers carry no user data, so the script lives in
// one global: only one ScriptedDrive may exist at a time, and tests must not
// use it from two tests at once. Reads may come from a worker thread; the
// counters are safe to read while they run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/cdrom/disc_text.h"
#include "rip/cd_drive.h"

namespace fake {

struct DriveScript {
    bool hasDrive = true;       // GetCDList lists one drive
    bool refuseHandle = false;  // GetCDHandle answers 0
    bool tocFails = false;      // ReadTOC answers 0 (no disc)
    uint8_t firstTrackNumber = 1;
    std::vector<uint32_t> trackStarts{0};  // start frame of each track
    uint32_t leadOut = 15000;              // end of the last track
    std::set<size_t> dataTracks;           // 0-based indices marked as data
    // Reads starting at one of these frames fail this many times before
    // they succeed (a large count makes a chunk unreadable).
    std::map<uint32_t, int> failingReads;
    // Reads that cover one of these frames fail, and count as one failure
    // of each listed frame they cover, until its count is used up (a large
    // count: the frame never reads).
    std::map<uint32_t, int> failingFrames;
    // These frames come back different on every read, as from a scratch.
    std::set<uint32_t> noisyFrames;
    // These frames read back as digital silence (all samples 0).
    std::set<uint32_t> silentFrames;
    // These frames come back different on their first reads, this many of
    // them, and right from then on.
    std::map<uint32_t, int> noisyFirstReads;
    // Reads are answered with only this many frames' bytes (0 = all).
    uint32_t shortReadFrames = 0;
    // Reads claim this many bytes more than they return.
    uint32_t overclaimBytes = 0;
    // Reads put their data this far into the data area (the start offset).
    uint32_t startOffset = 0;
    uint32_t readDelayMicros = 0;
    // The disc goes: from the first read that covers `discGoneAtFrame`, or
    // after `discGoneAfterReads` reads, every read fails with
    // `discGoneStatus` (CDSTATUS_NO_DISC, or CDSTATUS_DISC_CHANGED for
    // another disc put in). Both unset: the disc stays.
    std::optional<uint32_t> discGoneAtFrame;
    std::optional<int> discGoneAfterReads;
    uint32_t discGoneStatus = CDSTATUS_NO_DISC;
    // The disc's text, as discTextOf gives it.
    DiscText text;
    // The drive's INQUIRY answer, as driveIdentityOf gives it.
    DriveIdentity identity;
    // Called when the table of contents is read, on the opening thread.
    std::function<void()> onTocRead;
    // Called at the start of every read, on the reading thread.
    std::function<void(uint32_t startFrame, uint32_t frames)> onRead;
};

struct DriveCounters {
    std::atomic<int> listCalls{0};
    std::atomic<int> handlesOpened{0};
    std::atomic<int> handlesClosed{0};
    std::atomic<int> badHandleCalls{0};  // calls with a handle that is not open
    std::atomic<int> tocReads{0};
    std::atomic<int> readAttempts{0};
    std::atomic<int> failedReads{0};
    std::atomic<int> readsPastLeadOut{0};  // refused, as a real drive would
    std::atomic<int> readsWithoutDisc{0};  // read attempts once the disc had gone
};

// The 16-bit value at `valueIndex` (0..1175) of `frame`: deterministic,
// never 0, and different for every frame.
int16_t audioValue(uint32_t frame, uint32_t valueIndex);
// The 2352 bytes of `frame`, little-endian.
void fillFrame(uint32_t frame, uint8_t* out);

class ScriptedDrive {
  public:
    explicit ScriptedDrive(DriveScript script = {});
    ~ScriptedDrive();
    ScriptedDrive(const ScriptedDrive&) = delete;
    ScriptedDrive& operator=(const ScriptedDrive&) = delete;

    // The table to hand to CdDrive or extractFrames.
    const tonvale::rip::CdromApi& api() const;
    // Change the script only while no read runs.
    DriveScript& script() { return script_; }
    DriveCounters& counters() { return counters_; }
    // Whether the last ReadTOC used frame addresses (ModifyCDParms 36, 0).
    bool lbaAddresses() const { return lba_; }

    // A table of contents of `count` tracks of `frames` frames each.
    static DriveScript evenDisc(int count, uint32_t frames);

  private:
    friend struct ScriptedDriveCalls;
    DriveScript script_;
    DriveCounters counters_;
    std::map<uint32_t, int> failuresUsed_;       // failed attempts per start frame
    std::map<uint32_t, int> frameFailuresUsed_;  // failed reads per failing frame
    uint32_t noisyReads_ = 0;
    std::map<uint32_t, int> frameReads_;  // reads per frame of noisyFirstReads
    bool discGone_ = false;
    std::vector<HCDROM> openHandles_;
    HCDROM nextHandle_ = 1000;
    bool lba_ = false;
};

}  // namespace fake
