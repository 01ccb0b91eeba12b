#include "secure_reader.h"

#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

namespace {

constexpr uint32_t kFrameBytes = SecureReader::kFrameBytes;
constexpr long kFrameWords = kFrameBytes / 2;  // paranoia counts positions in 16-bit words

// Frames per drive read, as a plain rip reads them.
constexpr int kReadFrames = 26;
// After a failed read paranoia reads this many frames at a time for a while,
// so that the frames around an unreadable one come back in reads of their
// own instead of vanishing with it. Two is the least paranoia works with.
constexpr int kCarefulReadFrames = 8;
// The size of the drive cache paranoia assumes, in frames. It reads blocks
// of about this length twice before it hands out a frame of them, and reads
// a frame elsewhere in between so that the second read comes from the disc.
// Its default of 1200 frames is 16 seconds of audio read twice between two
// chunks of a rip, as long before a stop is noticed; four chunks keep a stop
// prompt and the re-reads of a bad spot short.
constexpr int kCacheModelFrames = 104;
// Paranoia tells where a skip begins but not how far the unverified data it
// put there reaches, which is at most one of its blocks.
constexpr uint32_t kSkipReach = kCacheModelFrames + kReadFrames;
// Direct reads that may confirm a frame paranoia handed out under doubt.
constexpr int kConfirmAttempts = 3;

}  // namespace

class SecureReader::Impl {
  public:
    Impl(FrameSource source, uint32_t firstFrame, uint32_t endFrame, SecureReadLimits limits)
        : ledger_(std::move(source), limits.maxRetries, std::move(limits.stopRequested)),
          first_(firstFrame),
          end_(std::max(firstFrame, endFrame)),
          maxRereads_(std::max(limits.maxRereads, 1)),
          // Paranoia's reads for one frame at a bad spot stay well under
          // this; past it paranoia is stuck (it never gives up on the first
          // frame of its range when that cannot be read).
          readBudget_(2 * (maxRereads_ + 1) * (kCacheModelFrames / kCarefulReadFrames)),
          scratch_(size_t{kReadFrames} * kFrameBytes),
          last_(kFrameBytes) {}

    ~Impl() { stop(); }

    std::vector<FrameRun> read(uint32_t frame, uint32_t count, uint8_t* out) {
        std::vector<FrameRun> unreliable;
        for (uint32_t i = 0; i < count; ++i) {
            bool reliable = !abandoned_ && readFrame(frame + i, out + size_t{i} * kFrameBytes);
            if (abandoned_) {
                // Also the frame whose read found the disc gone.
                std::memset(out + size_t{i} * kFrameBytes, 0, kFrameBytes);
                reliable = false;
            }
            if (!reliable) {
                if (!unreliable.empty() &&
                    unreliable.back().first + unreliable.back().count == frame + i) {
                    ++unreliable.back().count;
                } else {
                    unreliable.push_back({frame + i, 1});
                }
            }
        }
        return unreliable;
    }

    void abandon() { abandoned_ = true; }

  private:
    // The drive paranoia reads from. Its record comes first, so that the
    // pointer paranoia hands to read_audio leads back to this reader.
    struct Drive {
        cdrom_drive_t record;
        Impl* owner;
    };
    static_assert(std::is_standard_layout_v<Drive>);

    // Paranoia reports skips through a callback without a user pointer. Each
    // paranoia call runs wholly on the thread that makes it, so the reader
    // in the call is this thread's current one; a global would mix up two
    // rips on two threads.
    static thread_local Impl* t_current;

    struct CurrentReader {
        explicit CurrentReader(Impl* reader) : previous(t_current) { t_current = reader; }
        ~CurrentReader() { t_current = previous; }
        Impl* previous;
    };

    // One frame, verified by paranoia or confirmed by a direct read; false
    // when it stayed unreliable (its data is in `out` all the same).
    bool readFrame(uint32_t frame, uint8_t* out) {
        if (frame < first_ || frame >= end_ || ledger_.stopped()) {
            std::memset(out, 0, kFrameBytes);
            return false;
        }
        if (haveLast_ && frame == lastFrame_) {
            std::memcpy(out, last_.data(), kFrameBytes);
            return lastReliable_;
        }
        if (paranoia_ == nullptr || frame != cursor_) {
            start(frame);
        }
        const int16_t* data = nullptr;
        if (paranoia_ != nullptr) {
            const CurrentReader current(this);
            readsInCall_ = 0;
            data = cdio_paranoia_read_limited(paranoia_, &Impl::onEvent, maxRereads_);
            settling_ = false;
            settled_.clear();
        }
        bool reliable = false;
        if (data != nullptr) {
            std::memcpy(out, data, kFrameBytes);
            ++cursor_;
            if (!skipsAllowed_) {
                // Full paranoia, except that a stretch it cannot verify within
                // the re-read limit is skipped rather than read for ever.
                cdio_paranoia_modeset(paranoia_, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
                skipsAllowed_ = true;
            }
            reliable = doubted_.count(frame) == 0 || confirm(frame, out);
        } else {
            // Paranoia gave nothing for it; it starts again after it.
            std::memset(out, 0, kFrameBytes);
            stop();
        }
        doubted_.erase(doubted_.begin(), doubted_.upper_bound(frame));
        std::memcpy(last_.data(), out, kFrameBytes);
        lastFrame_ = frame;
        lastReliable_ = reliable;
        haveLast_ = true;
        return reliable;
    }

    // A frame handed out under doubt stands when a direct read gives the
    // same bytes. Paranoia may hand out silence or shifted data for good
    // frames just past an unreadable stretch: two direct reads that agree
    // with each other then take its place.
    bool confirm(uint32_t frame, uint8_t* data) {
        bool haveEarlier = false;
        for (int attempt = 0; attempt < kConfirmAttempts && !abandoned_; ++attempt) {
            if (!ledger_.readAll(frame, 1, scratch_.data())) {
                continue;
            }
            if (std::memcmp(scratch_.data(), data, kFrameBytes) == 0) {
                return true;
            }
            if (haveEarlier && std::memcmp(scratch_.data(), earlier_.data(), kFrameBytes) == 0) {
                std::memcpy(data, scratch_.data(), kFrameBytes);
                return true;
            }
            std::memcpy(earlier_.data(), scratch_.data(), kFrameBytes);
            haveEarlier = true;
        }
        return false;
    }

    void start(uint32_t frame) {
        stop();
        drive_ = Drive{};
        drive_.owner = this;
        cdrom_drive_t& d = drive_.record;
        // Only what paranoia reads of the drive is set: one audio track over
        // the range, little-endian samples as our frames hold them (paranoia
        // would otherwise guess the byte order from the audio), no byte swap.
        d.opened = 1;
        d.nsectors = kReadFrames;
        d.bigendianp = 0;
        d.b_swap_bytes = false;
        d.tracks = 1;
        d.disc_toc[0].bTrack = 1;
        d.disc_toc[0].dwStartSector = static_cast<int32_t>(first_);
        d.disc_toc[1].bTrack = CDIO_CDROM_LEADOUT_TRACK;
        d.disc_toc[1].dwStartSector = static_cast<int32_t>(end_);
        d.audio_first_sector = static_cast<lsn_t>(first_);
        d.audio_last_sector = static_cast<lsn_t>(end_) - 1;
        d.read_audio = &Impl::readAudio;
        carefulUntil_ = 0;

        const CurrentReader current(this);
        paranoia_ = cdio_paranoia_init(&d);
        if (paranoia_ == nullptr) {
            return;
        }
        // Until paranoia has handed out its first frame it must not skip: a
        // skip with nothing verified yet puts its silence at frame 0 of the
        // disc, and paranoia then hands out memory past its own buffer. Should
        // the first frames not verify, the read budget ends the call.
        cdio_paranoia_modeset(paranoia_, PARANOIA_MODE_FULL);
        skipsAllowed_ = false;
        cdio_paranoia_cachemodel_size(paranoia_, kCacheModelFrames);
        cdio_paranoia_set_range(paranoia_, static_cast<long>(frame), static_cast<long>(end_) - 1);
        cursor_ = frame;
    }

    void stop() {
        if (paranoia_ != nullptr) {
            cdio_paranoia_free(paranoia_);
            paranoia_ = nullptr;
        }
        doubted_.clear();
    }

    static long readAudio(cdrom_drive_t* record, void* out, lsn_t begin, long frames) {
        Impl* self = reinterpret_cast<Drive*>(record)->owner;
        const auto started = std::chrono::steady_clock::now();
        const long delivered = self->deliver(begin, frames, static_cast<uint8_t*>(out));
        // Paranoia models the drive's cache from how long reads take.
        record->last_milliseconds =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count());
        return delivered;
    }

    static void onEvent(long position, paranoia_cb_mode_t mode) {
        if (mode == PARANOIA_CB_SKIP && t_current != nullptr) {
            t_current->noteSkip(position);
        }
    }

    // Paranoia puts unverified data in from the skip's position on (from the
    // frame it is after when it has nothing yet): every frame it may reach
    // must be confirmed.
    void noteSkip(long position) {
        int64_t from = position / kFrameWords;
        if (from < cursor_) {
            from = cursor_;
        }
        const int64_t to = std::min<int64_t>(from + kSkipReach, end_);
        for (int64_t f = from; f < to; ++f) {
            doubted_.insert(static_cast<uint32_t>(f));
        }
    }

    // Paranoia's read of `frames` frames from `begin`: how many it gets, in
    // order from `begin`. Paranoia fills the rest with silence, so the frames
    // a failed read leaves out are doubted.
    long deliver(lsn_t begin, long frames, uint8_t* out) {
        if (frames <= 0 || begin < 0) {
            return -1;
        }
        const uint32_t from = static_cast<uint32_t>(begin);
        const uint32_t count = static_cast<uint32_t>(frames);
        if (abandoned_) {
            // The same silence on every read lets paranoia verify it and
            // return without asking the drive again.
            if (out != nullptr) {
                std::memset(out, 0, size_t{count} * kFrameBytes);
            }
            return frames;
        }
        if (out == nullptr) {
            // Only moves the drive away, so that its cache holds nothing of
            // what is read next.
            ledger_.readAll(from, 1, scratch_.data());
            return frames;
        }
        // After a stop paranoia gets silence at once, without a command,
        // and returns.
        if (settling_ || ledger_.stopped() || ++readsInCall_ > readBudget_) {
            settling_ = true;
            return settle(from, count, out);
        }
        if (from >= carefulUntil_) {
            drive_.record.nsectors = kReadFrames;
        }
        const uint32_t got = readPrefix(from, count, out);
        if (got < count) {
            for (uint32_t f = from + got; f < from + count; ++f) {
                doubted_.insert(f);
            }
            drive_.record.nsectors = kCarefulReadFrames;
            carefulUntil_ = from + count + kCacheModelFrames + kReadFrames;
        }
        return got;
    }

    // The longest run from `from` that reads; the rest is silence.
    uint32_t readPrefix(uint32_t from, uint32_t count, uint8_t* out) {
        const uint32_t got = ledger_.readPrefix(from, count, out);
        std::memset(out + size_t{got} * kFrameBytes, 0, size_t{count - got} * kFrameBytes);
        return got;
    }

    // Past its budget a paranoia call gets one read per frame, and the same
    // bytes when it asks again, so that it verifies them and returns; every
    // frame given this way is doubted and stands only when confirmed.
    long settle(uint32_t from, uint32_t count, uint8_t* out) {
        for (uint32_t f = from; f < from + count; ++f) {
            auto [at, added] = settled_.try_emplace(f);
            if (added && !ledger_.readAll(f, 1, at->second.data())) {
                at->second.fill(0);
            }
            std::memcpy(out + size_t{f - from} * kFrameBytes, at->second.data(), kFrameBytes);
            doubted_.insert(f);
        }
        return static_cast<long>(count);
    }

    FrameLedger ledger_;
    const uint32_t first_;
    const uint32_t end_;
    const int maxRereads_;
    const int readBudget_;
    Drive drive_{};
    cdrom_paranoia_t* paranoia_ = nullptr;
    uint32_t cursor_ = 0;  // the frame paranoia hands out next
    bool skipsAllowed_ = false;
    std::set<uint32_t> doubted_;
    uint32_t carefulUntil_ = 0;  // reads from here on are whole again
    int readsInCall_ = 0;
    bool settling_ = false;
    std::map<uint32_t, std::array<uint8_t, kFrameBytes>> settled_;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> earlier_ = std::vector<uint8_t>(kFrameBytes);  // a confirming read
    // The frame handed out last, asked for again by reads that overlap.
    std::vector<uint8_t> last_;
    uint32_t lastFrame_ = 0;
    bool lastReliable_ = false;
    bool haveLast_ = false;
    bool abandoned_ = false;
};

thread_local SecureReader::Impl* SecureReader::Impl::t_current = nullptr;

SecureReader::SecureReader(FrameSource source, uint32_t firstFrame, uint32_t endFrame,
                           SecureReadLimits limits)
    : impl_(std::make_unique<Impl>(std::move(source), firstFrame, endFrame, std::move(limits))) {}

SecureReader::~SecureReader() = default;

std::vector<FrameRun> SecureReader::read(uint32_t frame, uint32_t count, uint8_t* out) {
    return impl_->read(frame, count, out);
}

void SecureReader::abandon() {
    impl_->abandon();
}
