// Track extraction: the drive is read 26 frames at a time into one buffer
// and each chunk goes to the WAV file in one write, faded in sample mode.
// With a read offset each chunk is read with one frame more and copied from
// a byte shift inside it. A secure rip reads the same chunks through
// paranoia. When checksums are asked for, the chunks are read into a small
// ring of buffers instead, so that the checksum thread can sum one chunk
// while the next ones are read and written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "cd_drive.h"
#include "checksum_thread.h"
#include "chunk_reader.h"
#include "common/staged_file.h"
#include "sample_window.h"
#include "verified_copy.h"
#include "wav_header.h"

using namespace tonvale::common;

namespace tonvale::rip {

namespace {

// Read buffers in the ring while checksums are summed (1 MiB without an
// offset): summing a chunk takes a fraction of reading and writing it, so
// two would do on an idle machine; the rest let the reading go on while the
// checksum thread waits for a busy core.
constexpr size_t kChecksumRing = 16;

// The byte limits of a sample, in 64 bits so that no length wraps: where the
// sample ends and where its fade begins (kNever when it has none), and
// which frames of the track it takes.
struct SampleLimits {
    static constexpr uint64_t kNever = SampleWindow::kNever;
    bool active = false;
    uint64_t endByte = kNever;
    uint64_t fadeStart = kNever;
    int32_t progressTotal = 0;
    SampleWindow window;
    int32_t sampleSecs = 0;
    int32_t fadeSecs = 0;

    SampleLimits(const RipParams& params, uint32_t frameCount)
        : window(planSampleWindow(params, frameCount)),
          sampleSecs(params.sampleSecs),
          fadeSecs(params.fadeSecs) {
        active = window.active;
        if (!active) {
            return;
        }
        endByte = window.endByte;
        fadeStart = window.fadeStart;
        // Progress runs to the sample's end, or to the track's when a sample
        // longer than any 32-bit count covers the whole track anyway.
        const uint64_t trackBytes = uint64_t{frameCount} * kBytesPerCdFrame;
        progressTotal = static_cast<int32_t>(
            endByte <= uint64_t(std::numeric_limits<int32_t>::max()) ? endByte : trackBytes);
    }

    // Fades the chunk at byte `position` of the sample where a fade reaches it.
    void fade(uint8_t* data, uint32_t length, uint64_t position) const {
        fadePart(data, length, position, position);
    }
    // Fades bytes at `position` that belong to the chunk at `chunkPosition`,
    // as fading the whole chunk would have faded them.
    void fadePart(uint8_t* data, uint32_t length, uint64_t position, uint64_t chunkPosition) const {
        fadeSampleBytes(window, sampleSecs, fadeSecs, data, length, position, chunkPosition);
    }
};

// Adds a run of unreadable frames, joining it to the previous one when they
// touch.
void noteUnreadable(std::vector<UnreadableStretch>& stretches, uint32_t firstFrame,
                    uint32_t frameCount) {
    if (!stretches.empty() &&
        stretches.back().firstFrame + stretches.back().frameCount == firstFrame) {
        stretches.back().frameCount += frameCount;
    } else {
        stretches.push_back({firstFrame, frameCount});
    }
}

// The chunks of a track read with an offset. Output byte b of the track is
// byte b + 4 * offset of the drive's audio counted from the track's start:
// a whole number of frames (rounded down) plus a byte shift inside a frame.
// Each chunk therefore needs one frame more than it holds when the shift is
// not 0. Frames outside [0, discEnd) are silence and are not read.
class ShiftedChunks {
  public:
    ShiftedChunks(ChunkReader& chunks, uint32_t startFrame, int32_t offset, uint32_t discEnd)
        : chunks_(chunks), discEnd_(discEnd) {
        const OffsetSplit split(offset);
        firstFrame_ = int64_t{startFrame} + split.frames;
        shift_ = split.shift;
        const uint32_t spanFrames = kFramesPerRead + (shift_ > 0 ? 1 : 0);
        buffer_ = allocTrackBuffer(spanFrames);
        if (buffer_ != nullptr) {
            span_.assign(size_t{spanFrames} * kBytesPerCdFrame, 0);
        }
    }

    bool ready() const { return buffer_ != nullptr; }

    // The `chunkFrames` frames of output from output frame `outFrame` on;
    // what stays unreadable is silence, noted in `unreadable`.
    uint8_t* fill(uint32_t outFrame, uint32_t chunkFrames,
                  std::vector<UnreadableStretch>& unreadable) {
        const uint32_t spanFrames = chunkFrames + (shift_ > 0 ? 1 : 0);
        const int64_t first = firstFrame_ + outFrame;
        const int64_t low = std::max<int64_t>(first, 0);
        const int64_t high = std::min<int64_t>(first + spanFrames, int64_t{discEnd_});
        std::fill(span_.begin(), span_.begin() + size_t{spanFrames} * kBytesPerCdFrame, 0);
        if (low < high) {
            const uint32_t frames = static_cast<uint32_t>(high - low);
            const size_t at = static_cast<size_t>(low - first) * kBytesPerCdFrame;
            if (chunks_.read(buffer_.get(), static_cast<uint32_t>(low), frames, unsure_)) {
                std::memcpy(span_.data() + at, TrackBufData(buffer_.get()) + buffer_->startOffset,
                            size_t{frames} * kBytesPerCdFrame);
                for (const UnreadableStretch& run : unsure_) {
                    noteOutputOf(at + size_t{run.firstFrame} * kBytesPerCdFrame, run.frameCount,
                                 outFrame, chunkFrames, unreadable);
                }
            } else {
                noteOutputOf(at, frames, outFrame, chunkFrames, unreadable);
            }
        }
        return span_.data() + shift_;
    }

  private:
    // Notes as unreadable the output frames that would have held the
    // `frames` drive frames from byte `at` of the span.
    void noteOutputOf(size_t at, uint32_t frames, uint32_t outFrame, uint32_t chunkFrames,
                      std::vector<UnreadableStretch>& unreadable) const {
        const int64_t length = int64_t{chunkFrames} * kBytesPerCdFrame;
        const int64_t from = std::max<int64_t>(int64_t(at) - shift_, 0);
        const int64_t to =
            std::min<int64_t>(int64_t(at) + int64_t{frames} * kBytesPerCdFrame - shift_, length);
        if (from < to) {
            const int64_t firstOut = from / kBytesPerCdFrame;
            const int64_t endOut = (to + kBytesPerCdFrame - 1) / kBytesPerCdFrame;
            noteUnreadable(unreadable, outFrame + static_cast<uint32_t>(firstOut),
                           static_cast<uint32_t>(endOut - firstOut));
        }
    }

    ChunkReader& chunks_;
    uint32_t discEnd_;
    int64_t firstFrame_ = 0;  // the drive frame under output frame 0
    uint32_t shift_ = 0;      // bytes into that frame where the output starts
    TrackBuffer buffer_;
    std::vector<uint8_t> span_;
    std::vector<UnreadableStretch> unsure_;
};

// Fresh reads of a run of a track's output frames for its verification:
// plainly or securely as the first read, with the same offset.
class TrackFrameReads : public FrameReads {
  public:
    // A disc found gone is told in `*discLoss`, so that the verification
    // ends there rather than re-reading an empty drive.
    TrackFrameReads(const CdromApi& api, HCDROM handle, uint32_t startFrame, uint32_t frameCount,
                    const RipParams& params, uint32_t discEnd, RipOutcome::Failure* discLoss)
        : chunks_(makeChunkReader(api, handle, startFrame, frameCount, params, discEnd)),
          discLoss_(discLoss),
          startFrame_(startFrame),
          secure_(params.secureRead),
          silence_(size_t{kFramesPerRead} * kBytesPerCdFrame, 0) {
        if (chunks_ == nullptr) {
            return;
        }
        if (params.readOffset != 0) {
            shifted_ =
                std::make_unique<ShiftedChunks>(*chunks_, startFrame, params.readOffset, discEnd);
        } else {
            buffer_ = allocTrackBuffer(kFramesPerRead);
        }
    }

    const uint8_t* read(uint32_t first, uint32_t count,
                        std::vector<UnreadableStretch>& failed) override {
        const uint8_t* data = readFrames(first, count, failed);
        if (chunks_ != nullptr && chunks_->discLoss() != RipOutcome::Failure::None) {
            *discLoss_ = chunks_->discLoss();
        }
        return data;
    }

  private:
    const uint8_t* readFrames(uint32_t first, uint32_t count,
                              std::vector<UnreadableStretch>& failed) {
        if (shifted_ && shifted_->ready()) {
            unreadable_.clear();
            const uint8_t* data = shifted_->fill(first, count, unreadable_);
            // A secure read's unsure frames hold what paranoia gave: compared
            // all the same. A plain read's are silence.
            if (!secure_) {
                for (const UnreadableStretch& run : unreadable_) {
                    failed.push_back({run.firstFrame - first, run.frameCount});
                }
            }
            return data;
        }
        if (buffer_ != nullptr &&
            chunks_->read(buffer_.get(), startFrame_ + first, count, unsure_)) {
            return TrackBufData(buffer_.get()) + buffer_->startOffset;
        }
        failed.push_back({0, count});
        return silence_.data();
    }

    std::unique_ptr<ChunkReader> chunks_;
    RipOutcome::Failure* discLoss_;
    uint32_t startFrame_;
    bool secure_;
    std::unique_ptr<ShiftedChunks> shifted_;
    TrackBuffer buffer_;
    std::vector<UnreadableStretch> unreadable_;
    std::vector<UnreadableStretch> unsure_;
    std::vector<uint8_t> silence_;
};

}  // namespace

void TrackBufferDeleter::operator()(TRACKBUF* buffer) const {
    std::free(buffer);
}

TrackBuffer allocTrackBuffer(uint32_t frames) {
    const uint64_t capacity = uint64_t{frames} * kBytesPerCdFrame;
    if (capacity > std::numeric_limits<uint32_t>::max() - sizeof(TRACKBUF)) {
        return nullptr;
    }
    void* block = std::calloc(1, sizeof(TRACKBUF) + capacity);
    if (block == nullptr) {
        return nullptr;
    }
    TrackBuffer buffer(static_cast<TRACKBUF*>(block));
    buffer->maxLen = static_cast<uint32_t>(capacity);
    return buffer;
}

namespace {

// Where one chunk is read: straight into a buffer, or through the shifted
// reads when there is a read offset.
struct ReadSlot {
    std::unique_ptr<ShiftedChunks> shifted;
    TrackBuffer buffer;
};

// Sums the `bytes` bytes of audio after the file's header; false when they
// could not all be read back.
bool sumFile(std::FILE* file, uint64_t bytes, TrackChecksums& sums) {
    errno = 0;
    if (fseeko(file, static_cast<off_t>(kWavHeaderSize), SEEK_SET) != 0) {
        return false;
    }
    std::vector<uint8_t> block(size_t{1} << 20);
    while (bytes > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes, block.size()));
        if (std::fread(block.data(), 1, want, file) != want) {
            if (errno == 0) {
                errno = EIO;
            }
            return false;
        }
        sums.add(block.data(), want);
        bytes -= want;
    }
    return true;
}

RipChecksums summaryOf(const TrackChecksums& sums, bool wholeTrack) {
    RipChecksums summary;
    summary.crc32 = sums.crc32();
    if (wholeTrack) {
        summary.accurateRip = RipChecksums::AccurateRip{sums.accurateRipV1(), sums.accurateRipV2()};
    }
    return summary;
}

}  // namespace

int extractFrames(const CdromApi& api, HCDROM handle, uint32_t startFrame, uint32_t frameCount,
                  const RipParams& params, uint32_t discEnd) {
    RipOutcome outcome;
    const auto finish = [&](RipOutcome::Result result, RipOutcome::Failure failure,
                            std::string detail) {
        outcome.result = result;
        outcome.failure = failure;
        outcome.detail = std::move(detail);
        if (params.outcome != nullptr) {
            *params.outcome = std::move(outcome);
        }
        return result == RipOutcome::Result::Failed ? -1 : 0;
    };
    const auto writeError = [&]() {
        return finish(RipOutcome::Result::Failed, RipOutcome::Failure::WriteError,
                      std::strerror(errno));
    };

    const SampleLimits sample(params, frameCount);
    // A sample that starts later in the track reads only its own frames.
    startFrame += sample.window.skipFrames;
    frameCount = sample.window.readFrames;
    uint32_t chunkFrames = kFramesPerRead;
    uint64_t bytesWritten = 0;
    uint32_t framesRead = 0;
    uint32_t currentFrame = startFrame;
    uint32_t remaining = frameCount;
    uint64_t audioBytes = 0;  // in the file: a sample's last chunk whole
    // Progress in bytes of a sample or frames of a track; a verified rip
    // tells the first read as the first half and the second as the other.
    const uint32_t progressTotal =
        sample.active ? static_cast<uint32_t>(sample.progressTotal) : frameCount;
    const auto tellProgress = [&](uint64_t done, int pass) {
        if (params.verify) {
            done = (uint64_t{progressTotal} * pass + done) / 2;
        }
        return params.progress(static_cast<uint32_t>(done), static_cast<int32_t>(progressTotal),
                               params.userData);
    };
    std::optional<VerifiedCopy> copy;
    if (params.verify) {
        copy.emplace();
    }

    // Without an offset the chunks are read straight into a buffer of 26
    // frames; with one, through the shifted reads. Either way each chunk is
    // read plainly or securely. A chunk's slot is read into again only when
    // the checksum thread is done with it.
    outcome.secureRead = params.secureRead;
    const std::unique_ptr<ChunkReader> chunks =
        makeChunkReader(api, handle, startFrame, frameCount, params, discEnd);
    if (chunks == nullptr) {
        return finish(RipOutcome::Result::Failed, RipOutcome::Failure::DriveError,
                      "no memory for the read buffer");
    }
    std::vector<UnreadableStretch> unsure;
    const bool withChecksums = params.outcome != nullptr;
    std::vector<ReadSlot> slots(withChecksums ? kChecksumRing : 1);
    for (ReadSlot& slot : slots) {
        if (params.readOffset != 0) {
            slot.shifted =
                std::make_unique<ShiftedChunks>(*chunks, startFrame, params.readOffset, discEnd);
        } else {
            slot.buffer = allocTrackBuffer(kFramesPerRead);
        }
        if (slot.shifted ? !slot.shifted->ready() : slot.buffer == nullptr) {
            return finish(RipOutcome::Result::Failed, RipOutcome::Failure::DriveError,
                          "no memory for the read buffer");
        }
    }
    StagedFile output(params.basePath + ".wav");
    if (!output.create()) {
        return finish(RipOutcome::Result::Failed, RipOutcome::Failure::CannotCreateFile,
                      output.problem());
    }
    // Declared after the slots, so that on every way out the thread has
    // stopped before the buffers it reads go.
    std::optional<ChecksumThread> sums;
    if (withChecksums) {
        sums.emplace(uint64_t{frameCount} * (kBytesPerCdFrame / kBytesPerSample), params.trackPlace,
                     slots.size());
    }
    // Each chunk goes to the file in one write straight from the read buffer,
    // with no copy through a stream buffer.
    std::setvbuf(output.file(), nullptr, _IONBF, 0);
    if (!writeWavHeader(output.file(), 0)) {
        return writeError();
    }
    for (uint64_t chunk = 0; remaining > 0; ++chunk) {
        if (remaining < chunkFrames) {
            chunkFrames = remaining;
        }
        const ReadSlot& slot = slots[chunk % slots.size()];
        const std::unique_ptr<ShiftedChunks>& shifted = slot.shifted;
        const TrackBuffer& buffer = slot.buffer;
        if (sums) {
            sums->waitUntilPending(slots.size() - 1);
        }
        uint8_t* data = shifted ? nullptr : TrackBufData(buffer.get());
        uint32_t length = chunkFrames * kBytesPerCdFrame;
        if (shifted) {
            data = shifted->fill(framesRead, chunkFrames, outcome.unreadable);
        } else if (chunks->read(buffer.get(), currentFrame, chunkFrames, unsure)) {
            data += buffer->startOffset;
            for (const UnreadableStretch& run : unsure) {
                noteUnreadable(outcome.unreadable, framesRead + run.firstFrame, run.frameCount);
            }
        } else {
            // Silence of the chunk's length keeps the track's length and
            // timing exact; the outcome says where it is.
            std::memset(data, 0, length);
            noteUnreadable(outcome.unreadable, framesRead, chunkFrames);
        }
        if (chunks->discLoss() != RipOutcome::Failure::None) {
            // What is left of the track is not on the drive to be read: the
            // track fails and its staged file goes with `output`, rather
            // than silence standing for audio never read.
            outcome.unreadable.clear();
            return finish(RipOutcome::Result::Failed, chunks->discLoss(), "");
        }
        // A stop asked for during the chunk's reads may have cut them short: the
        // chunk does not stand for the disc, and the track is cancelled.
        if (params.stopRequested && params.stopRequested()) {
            return finish(RipOutcome::Result::Cancelled, RipOutcome::Failure::None, "");
        }
        if (copy) {
            copy->noteFirstRead(framesRead, chunkFrames, data);
        }
        sample.fade(data, length, bytesWritten);
        if (sums) {
            sums->add(data, length);
        }
        if (std::fwrite(data, 1, length, output.file()) != length) {
            return writeError();
        }
        bytesWritten += length;
        audioBytes += length;
        if (bytesWritten >= sample.endByte) {
            bytesWritten = sample.endByte;
            break;
        }
        remaining -= chunkFrames;
        currentFrame += chunkFrames;
        framesRead += chunkFrames;
        if (params.progress != nullptr) {
            const bool goOn =
                sample.active ? tellProgress(bytesWritten, 0) : tellProgress(framesRead, 0);
            if (!goOn) {
                // The staged file goes with `output`; nothing is left.
                return finish(RipOutcome::Result::Cancelled, RipOutcome::Failure::None, "");
            }
        }
    }
    if (sums) {
        outcome.checksums = summaryOf(sums->finish(), !sample.active);
    }
    if (copy) {
        // A plain read's unreadable frames are silence no read confirms.
        if (!params.secureRead) {
            copy->skip(outcome.unreadable);
        }
        std::vector<uint8_t> frame(kBytesPerCdFrame);
        const FrameWriter write = [&](uint32_t first, uint32_t count, const uint8_t* data) {
            for (uint64_t f = first; f < uint64_t{first} + count; ++f) {
                const uint64_t position = f * kBytesPerCdFrame;
                std::memcpy(frame.data(), data + (f - first) * kBytesPerCdFrame, frame.size());
                sample.fadePart(frame.data(), kBytesPerCdFrame, position,
                                f / kFramesPerRead * kFramesPerRead * kBytesPerCdFrame);
                if (fseeko(output.file(), static_cast<off_t>(kWavHeaderSize + position),
                           SEEK_SET) != 0 ||
                    std::fwrite(frame.data(), 1, frame.size(), output.file()) != frame.size()) {
                    return false;
                }
            }
            return true;
        };
        RipOutcome::Failure verifyLoss = RipOutcome::Failure::None;
        const FrameReadsOpener open = [&](uint32_t first, uint32_t count) {
            return std::make_unique<TrackFrameReads>(api, handle, startFrame + first, count, params,
                                                     discEnd, &verifyLoss);
        };
        const VerifyProgress progress = [&](uint32_t done, uint32_t total) {
            return verifyLoss == RipOutcome::Failure::None &&
                   (params.progress == nullptr ||
                    tellProgress(total == 0 ? 0 : uint64_t{done} * progressTotal / total, 1));
        };
        VerifyReport report;
        switch (copy->verify(open, params.verifyRereads, write, progress, report)) {
            case VerifiedCopy::Result::Cancelled:
                if (verifyLoss != RipOutcome::Failure::None) {
                    // As in the first read: no file of a disc that went.
                    return finish(RipOutcome::Result::Failed, verifyLoss, "");
                }
                return finish(RipOutcome::Result::Cancelled, RipOutcome::Failure::None, "");
            case VerifiedCopy::Result::WriteFailed:
                return writeError();
            case VerifiedCopy::Result::Done:
                break;
        }
        // A track of which no frame could be read the first time had nothing
        // to compare: its unreadable stretches tell it all.
        if (report.reads > 0) {
            outcome.verify = std::move(report);
        }
        // The checksums go with the file: sum it again where agreed audio
        // replaced the first read.
        if (copy->rewrote() && sums) {
            TrackChecksums again(uint64_t{frameCount} * (kBytesPerCdFrame / kBytesPerSample),
                                 params.trackPlace);
            if (!sumFile(output.file(), audioBytes, again)) {
                return writeError();
            }
            outcome.checksums = summaryOf(again, !sample.active);
        }
    }
    // A track's audio is under 4 GiB, so the declared size fits the header.
    if (!writeWavHeader(output.file(), static_cast<uint32_t>(bytesWritten))) {
        return writeError();
    }
    if (!output.commit()) {
        return finish(RipOutcome::Result::Failed, RipOutcome::Failure::WriteError,
                      output.problem());
    }
    RipOutcome::Result result = RipOutcome::Result::Whole;
    if (outcome.verify && !outcome.verify->agreed()) {
        result = RipOutcome::Result::ReadsDiffer;
    } else if (!outcome.unreadable.empty()) {
        result = RipOutcome::Result::WithUnreadableStretches;
    }
    return finish(result, RipOutcome::Failure::None, "");
}

}  // namespace tonvale::rip
