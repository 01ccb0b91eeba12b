/*
 * Implements the scripted drive as static functions gathered into one CdromApi table. The table's
 * pointers carry no context, so each call reaches the drive through g_drive, which the constructor
 * sets and the destructor clears. Every call given a handle first checks that it is open. A read
 * passes through a fixed order of outcomes: disc gone, past lead-out, planned failures, then
 * buffer too small. It then fills frames with deterministic audio, which may be shortened,
 * silenced or scrambled. Per-frame counts persist in the drive, so repeated reads of one frame can
 * differ.
 */
#include "scripted_drive.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace tonvale::rip;
using namespace tonvale::common;

namespace fake {

namespace {

// Points to the only live drive; while it is null, drive() throws logic_error.
ScriptedDrive* g_drive = nullptr;
std::mutex g_mutex;  // guards the drive's handle list and read failures

// Scrambles x with xor-shifts and multiplications, so nearby inputs give unrelated outputs; mix(0)
// is 0.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

void putBigEndian(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// Adds the 150-frame lead-in, then splits the total into minutes, seconds and frames. For example,
// lba 0 gives 0:02:00, and lba 4350 gives 4500 frames, which is 1:00:00.
void putMsf(uint8_t* at, uint32_t lba) {
    const uint32_t frames = lba + 150;
    at[0] = 0;
    at[1] = static_cast<uint8_t>(frames / 4500);
    at[2] = static_cast<uint8_t>(frames / 75 % 60);
    at[3] = static_cast<uint8_t>(frames % 75);
}

}  // namespace

int16_t audioValue(uint32_t frame, uint32_t valueIndex) {
    // A frame holds 1176 values (2352 bytes / 2), so frame*1176+index gives each value its own
    // input. The +1 keeps the first input off 0, and any value that still truncates to 0 becomes
    // 1, so real audio is never silence.
    const int16_t value = static_cast<int16_t>(mix(frame * 1176U + valueIndex + 1));
    return value == 0 ? 1 : value;
}

void fillFrame(uint32_t frame, uint8_t* out) {
    // Each value is written low byte first.
    for (uint32_t i = 0; i < kBytesPerCdFrame / 2; ++i) {
        const uint16_t v = static_cast<uint16_t>(audioValue(frame, i));
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

struct ScriptedDriveCalls {
    static ScriptedDrive& drive() {
        if (g_drive == nullptr) {
            throw std::logic_error("no ScriptedDrive exists");
        }
        return *g_drive;
    }

    static bool isOpen(ScriptedDrive& d, HCDROM handle) {
        // Takes the lock because a reader thread may run while handles are opened or closed.
        std::lock_guard lock(g_mutex);
        const bool open =
            std::find(d.openHandles_.begin(), d.openHandles_.end(), handle) != d.openHandles_.end();
        if (!open) {
            ++d.counters_.badHandleCalls;
        }
        return open;
    }

    static int getCdList(CDLIST* list) {
        ScriptedDrive& d = drive();
        ++d.counters_.listCalls;
        if (!d.script_.hasDrive) {
            list->num = 0;
            return 0;
        }
        list->num = 1;
        list->cd[0] = CDREC{};
        // getCdHandle accepts only these ha/tgt/lun numbers.
        list->cd[0].ha = 2;
        list->cd[0].tgt = 3;
        list->cd[0].lun = 4;
        std::strcpy(list->cd[0].name, "scripted");
        return 1;
    }

    static HCDROM getCdHandle(GETCDHAND* request) {
        ScriptedDrive& d = drive();
        // Answers 0 when refusal is scripted, when the size field is not sizeof(GETCDHAND), or
        // when the request names another address.
        if (d.script_.refuseHandle || request->size != sizeof(GETCDHAND) || request->ha != 2 ||
            request->tgt != 3 || request->lun != 4) {
            return 0;
        }
        std::lock_guard lock(g_mutex);
        // Handles count up from their start value and are never reused, so a closed handle stays
        // invalid.
        const HCDROM handle = d.nextHandle_++;
        d.openHandles_.push_back(handle);
        ++d.counters_.handlesOpened;
        return handle;
    }

    static int modifyCdParms(HCDROM handle, int32_t which, uint32_t value) {
        ScriptedDrive& d = drive();
        if (!isOpen(d, handle) || which != CDP_MSF) {
            return 0;
        }
        // A value of 0 turns MSF off, so later TOC reads give big-endian frame addresses.
        d.lba_ = value == 0;
        return 1;
    }

    static int readToc(HCDROM handle, TOC* toc) {
        ScriptedDrive& d = drive();
        if (!isOpen(d, handle)) {
            return 0;
        }
        ++d.counters_.tocReads;
        const DriveScript& s = d.script_;
        if (s.onTocRead) {
            s.onTocRead();
        }
        if (s.tocFails) {
            return 0;
        }
        const size_t count = s.trackStarts.size();
        toc->firstTrack = s.firstTrackNumber;
        // For example, first track 1 with three starts gives 3.
        toc->lastTrack = static_cast<uint8_t>(s.firstTrackNumber + count - 1);
        // Fills one descriptor per track plus the lead-out at index count, but no more than
        // kTocDescriptors.
        for (size_t i = 0; i <= count && i < kTocDescriptors; ++i) {
            TOCTRACK& t = toc->tracks[i];
            const bool leadOut = i == count;
            // Control 0x14 marks a data track and 0x10 audio; the lead-out always gets 0x10 and
            // number 0xAA.
            t.adrCtrl = !leadOut && s.dataTracks.count(i) != 0 ? 0x14 : 0x10;
            t.trackNumber = leadOut ? 0xAA : static_cast<uint8_t>(s.firstTrackNumber + i);
            const uint32_t address = leadOut ? s.leadOut : s.trackStarts[i];
            if (d.lba_) {
                putBigEndian(t.addr, address);
            } else {
                putMsf(t.addr, address);
            }
        }
        return 1;
    }

    static int readCdAudioLba(HCDROM handle, TRACKBUF* buffer) {
        ScriptedDrive& d = drive();
        if (!isOpen(d, handle)) {
            return 0;
        }
        ++d.counters_.readAttempts;
        const DriveScript& s = d.script_;
        if (s.onRead) {
            s.onRead(buffer->startFrame, buffer->numFrames);
        }
        if (s.readDelayMicros > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(s.readDelayMicros));
        }
        // Every failing return below leaves this status, except a disc-gone failure.
        buffer->status = CDSTATUS_UNREADABLE;
        {
            std::lock_guard lock(g_mutex);
            // True when discGoneAtFrame lies in [start, start+numFrames); the subtraction runs
            // only after the >= test, so it cannot wrap. For example, with gone at 100 and a read
            // from 90 of 20 frames, 10 < 20, so the read is covered.
            const bool covers = s.discGoneAtFrame && *s.discGoneAtFrame >= buffer->startFrame &&
                                *s.discGoneAtFrame - buffer->startFrame < buffer->numFrames;
            // readAttempts is already incremented, so a value of 2 lets two reads through and
            // fails the third.
            const bool enough =
                s.discGoneAfterReads && d.counters_.readAttempts > *s.discGoneAfterReads;
            // Once set, the flag never clears, so all later reads fail as well.
            d.discGone_ = d.discGone_ || covers || enough;
            if (d.discGone_) {
                ++d.counters_.readsWithoutDisc;
                ++d.counters_.failedReads;
                buffer->status = s.discGoneStatus;
                return 0;
            }
        }
        // Widened to 64 bits so that start plus count cannot wrap; a read ending exactly at
        // leadOut passes.
        if (uint64_t{buffer->startFrame} + buffer->numFrames > s.leadOut) {
            ++d.counters_.readsPastLeadOut;
            ++d.counters_.failedReads;
            return 0;
        }
        {
            std::lock_guard lock(g_mutex);
            auto planned = s.failingReads.find(buffer->startFrame);
            if (planned != s.failingReads.end() &&
                d.failuresUsed_[buffer->startFrame]++ < planned->second) {
                ++d.counters_.failedReads;
                return 0;
            }
            bool fails = false;
            // Charges one failure to each covered failing frame that still has some left, all
            // within this one read.
            for (auto f = s.failingFrames.lower_bound(buffer->startFrame);
                 f != s.failingFrames.end() &&
                 f->first < uint64_t{buffer->startFrame} + buffer->numFrames;
                 ++f) {
                int& used = d.frameFailuresUsed_[f->first];
                if (used < f->second) {
                    ++used;
                    fails = true;
                }
            }
            if (fails) {
                ++d.counters_.failedReads;
                return 0;
            }
        }
        if (uint64_t{buffer->numFrames} * kBytesPerCdFrame > buffer->maxLen) {
            ++d.counters_.failedReads;
            return 0;
        }
        // Shortens only when shortReadFrames is nonzero and below the request.
        const uint32_t frames = s.shortReadFrames > 0 && s.shortReadFrames < buffer->numFrames
                                    ? s.shortReadFrames
                                    : buffer->numFrames;
        // The data lands at the scripted offset when it fits there; a driver
        // that claims more than it could have written is answered all the same.
        const uint64_t bytes = uint64_t{frames} * kBytesPerCdFrame;
        if (s.startOffset + bytes <= buffer->maxLen) {
            uint8_t* data = TrackBufData(buffer) + s.startOffset;
            for (uint32_t i = 0; i < frames; ++i) {
                const uint32_t frame = buffer->startFrame + i;
                fillFrame(frame, data + i * kBytesPerCdFrame);
                // Silence replaces the generated audio, and noise can still scramble those zeros.
                if (s.silentFrames.count(frame) != 0) {
                    std::memset(data + i * kBytesPerCdFrame, 0, kBytesPerCdFrame);
                }
                bool noisy = s.noisyFrames.count(frame) != 0;
                if (auto first = s.noisyFirstReads.find(frame); first != s.noisyFirstReads.end()) {
                    std::lock_guard lock(g_mutex);
                    // The frame is noisy for its first N reads and clean afterwards, which
                    // overrides noisyFrames for that frame.
                    noisy = d.frameReads_[frame]++ < first->second;
                }
                if (noisy) {
                    std::lock_guard lock(g_mutex);
                    // A drive-wide counter seeds the scramble, so each noisy read differs from the
                    // last.
                    const uint32_t read = ++d.noisyReads_;
                    for (uint32_t k = 0; k < kBytesPerCdFrame; ++k) {
                        data[i * kBytesPerCdFrame + k] ^=
                            static_cast<uint8_t>(mix(read * 7919U + k));
                    }
                }
            }
        }
        // Reports the full byte count plus overclaimBytes, even when no data was written.
        buffer->len = static_cast<uint32_t>(bytes) + s.overclaimBytes;
        buffer->startOffset = s.startOffset;
        buffer->status = 0;
        return 1;
    }

    static int closeCdHandle(HCDROM handle) {
        ScriptedDrive& d = drive();
        std::lock_guard lock(g_mutex);
        auto it = std::find(d.openHandles_.begin(), d.openHandles_.end(), handle);
        if (it == d.openHandles_.end()) {
            ++d.counters_.badHandleCalls;
            return 0;
        }
        d.openHandles_.erase(it);
        ++d.counters_.handlesClosed;
        return 1;
    }

    static DiscText discText(HCDROM handle) {
        ScriptedDrive& d = drive();
        // A handle that is not open gets empty text instead of the script's.
        return isOpen(d, handle) ? d.script_.text : DiscText{};
    }

    static DriveIdentity driveIdentity(HCDROM handle) {
        ScriptedDrive& d = drive();
        return isOpen(d, handle) ? d.script_.identity : DriveIdentity{};
    }
};

namespace {

const CdromApi kScriptedApi{ScriptedDriveCalls::getCdList,      ScriptedDriveCalls::getCdHandle,
                            ScriptedDriveCalls::modifyCdParms,  ScriptedDriveCalls::readToc,
                            ScriptedDriveCalls::readCdAudioLba, ScriptedDriveCalls::closeCdHandle,
                            ScriptedDriveCalls::discText,       ScriptedDriveCalls::driveIdentity};

}  // namespace

ScriptedDrive::ScriptedDrive(DriveScript script) : script_(std::move(script)) {
    std::lock_guard lock(g_mutex);
    // Checked under the lock, so a second drive throws instead of replacing the first.
    if (g_drive != nullptr) {
        throw std::logic_error("only one ScriptedDrive may exist at a time");
    }
    g_drive = this;
}

ScriptedDrive::~ScriptedDrive() {
    std::lock_guard lock(g_mutex);
    g_drive = nullptr;
}

const CdromApi& ScriptedDrive::api() const {
    return kScriptedApi;
}

DriveScript ScriptedDrive::evenDisc(int count, uint32_t frames) {
    DriveScript script;
    // DriveScript starts with one track at 0, so that track is cleared first. For example, count 3
    // with 1000 frames gives starts 0, 1000 and 2000, with the lead-out at 3000.
    script.trackStarts.clear();
    for (int i = 0; i < count; ++i) {
        script.trackStarts.push_back(static_cast<uint32_t>(i) * frames);
    }
    script.leadOut = static_cast<uint32_t>(count) * frames;
    return script;
}

}  // namespace fake
