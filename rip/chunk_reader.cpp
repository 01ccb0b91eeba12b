#include "chunk_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "platform/paranoia/secure_reader.h"

using namespace tonvale::common;

namespace tonvale::rip {

namespace {

// What a failed read's status says of the disc: None when it is still
// there (the frames are unreadable).
RipOutcome::Failure discLossOf(uint32_t status) {
    switch (status) {
        case CDSTATUS_NO_DISC:
            return RipOutcome::Failure::DiscRemoved;
        case CDSTATUS_DISC_CHANGED:
            return RipOutcome::Failure::DiscChanged;
        default:
            return RipOutcome::Failure::None;
    }
}

// Reads one chunk with up to `attempts` attempts, none once a stop is asked
// for. A driver that answers with fewer or more bytes than the chunk holds
// has not read it. Attempts end at once when the disc is found gone (`*loss`
// tells it); re-reading an empty drive only makes the run slower.
bool readChunk(const CdromApi& api, HCDROM handle, TRACKBUF* buffer, uint32_t frame,
               uint32_t frames, int attempts, const std::function<bool()>& stopRequested,
               RipOutcome::Failure* loss) {
    const uint64_t expected = uint64_t{frames} * kBytesPerCdFrame;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (stopRequested && stopRequested()) {
            return false;
        }
        buffer->startFrame = frame;
        buffer->numFrames = frames;
        buffer->len = 0;
        buffer->startOffset = 0;
        buffer->status = CDSTATUS_OK;
        const int result = api.readCdAudioLba(handle, buffer);
        if (result == 1 && buffer->len == expected &&
            uint64_t{buffer->startOffset} + buffer->len <= buffer->maxLen) {
            return true;
        }
        if (result != 1) {
            *loss = discLossOf(buffer->status);
            if (*loss != RipOutcome::Failure::None) {
                return false;
            }
        }
    }
    return false;
}

class PlainChunks : public ChunkReader {
  public:
    PlainChunks(const CdromApi& api, HCDROM handle, std::function<bool()> stopRequested)
        : api_(api), handle_(handle), stopRequested_(std::move(stopRequested)) {}

    bool read(TRACKBUF* buffer, uint32_t frame, uint32_t frames,
              std::vector<UnreadableStretch>& unsure) override {
        unsure.clear();
        if (discLoss_ != RipOutcome::Failure::None) {
            return false;
        }
        return readChunk(api_, handle_, buffer, frame, frames, kReadAttempts, stopRequested_,
                         &discLoss_);
    }

  private:
    const CdromApi& api_;
    HCDROM handle_;
    std::function<bool()> stopRequested_;
};

// Paranoia over the frames [first, end), reading the drive one attempt at a
// time and never outside the disc.
class SecureChunks : public ChunkReader {
  public:
    SecureChunks(const CdromApi& api, HCDROM handle, uint32_t first, uint32_t end, uint32_t discEnd,
                 const RipParams& params)
        : api_(api),
          handle_(handle),
          discEnd_(discEnd),
          buffer_(allocTrackBuffer(kFramesPerRead)),
          reader_([this](uint32_t frame, uint32_t count,
                         uint8_t* out) { return readDrive(frame, count, out); },
                  first, end, limitsOf(params)) {}

    bool ready() const { return buffer_ != nullptr; }

    bool read(TRACKBUF* buffer, uint32_t frame, uint32_t frames,
              std::vector<UnreadableStretch>& unsure) override {
        unsure.clear();
        if (discLoss_ != RipOutcome::Failure::None ||
            uint64_t{frames} * kBytesPerCdFrame > buffer->maxLen) {
            return false;
        }
        for (const FrameRun& run : reader_.read(frame, frames, TrackBufData(buffer))) {
            unsure.push_back({run.first - frame, run.count});
        }
        if (discLoss_ != RipOutcome::Failure::None) {
            return false;
        }
        buffer->startOffset = 0;
        buffer->len = frames * kBytesPerCdFrame;
        return true;
    }

  private:
    static SecureReadLimits limitsOf(const RipParams& params) {
        SecureReadLimits limits;
        limits.maxRetries = params.maxRetries;
        limits.stopRequested = params.stopRequested;
        return limits;
    }

    // The ledger in the reader has asked for the stop already.
    bool readDrive(uint32_t frame, uint32_t count, uint8_t* out) {
        if (discLoss_ != RipOutcome::Failure::None || count > kFramesPerRead || frame >= discEnd_ ||
            discEnd_ - frame < count) {
            return false;
        }
        if (!readChunk(api_, handle_, buffer_.get(), frame, count, 1, nullptr, &discLoss_)) {
            if (discLoss_ != RipOutcome::Failure::None) {
                // Paranoia would re-read an empty drive for as long as it
                // re-reads a bad spot: it is told to give up.
                reader_.abandon();
            }
            return false;
        }
        std::memcpy(out, TrackBufData(buffer_.get()) + buffer_->startOffset,
                    size_t{count} * kBytesPerCdFrame);
        return true;
    }

    const CdromApi& api_;
    HCDROM handle_;
    uint32_t discEnd_;
    TrackBuffer buffer_;
    SecureReader reader_;
};

}  // namespace

OffsetSplit::OffsetSplit(int32_t offset) {
    const int64_t shiftBytes = int64_t{offset} * int64_t{kBytesPerSample};
    const int64_t frame = int64_t{kBytesPerCdFrame};
    // Floor division: -1 sample is the last sample of the frame before.
    frames = shiftBytes / frame;
    if (shiftBytes % frame < 0) {
        --frames;
    }
    shift = static_cast<uint32_t>(shiftBytes - frames * frame);
}

std::unique_ptr<ChunkReader> makeChunkReader(const CdromApi& api, HCDROM handle,
                                             uint32_t startFrame, uint32_t frameCount,
                                             const RipParams& params, uint32_t discEnd) {
    if (!params.secureRead) {
        return std::make_unique<PlainChunks>(api, handle, params.stopRequested);
    }
    // A shift inside a frame takes one frame more.
    const OffsetSplit split(params.readOffset);
    const int64_t first = int64_t{startFrame} + split.frames;
    const int64_t end = first + frameCount + (split.shift > 0 ? 1 : 0);
    const auto onDisc = [discEnd](int64_t frame) {
        return static_cast<uint32_t>(std::clamp<int64_t>(frame, 0, discEnd));
    };
    auto secure =
        std::make_unique<SecureChunks>(api, handle, onDisc(first), onDisc(end), discEnd, params);
    if (!secure->ready()) {
        return nullptr;
    }
    return secure;
}

}  // namespace tonvale::rip
