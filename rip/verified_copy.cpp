/*
 * Checks a ripped track by comparing a CRC-32 of each frame from the first read with CRCs from
 * later reads of the drive. noteFirstRead records the first-read CRCs and grows the frame table,
 * and skip marks frames that are left out; both must come before verify, which sizes everything
 * from that table. verify makes one full pass over the checked frames in chunks of kFramesPerRead.
 * It then re-reads, chunk by chunk, only the frames still in question, writing over the file any
 * frame whose reads settle on other audio. Finally it fills the report with the most reads of any
 * frame and the runs of frames that never settled.
 */
#include "verified_copy.h"

#include <libdeflate.h>

#include <algorithm>

#include "cd_drive.h"
#include "common/audio_format.h"

using namespace tonvale::common;

namespace tonvale::rip {

namespace {

// Hashes exactly one frame from a zero seed, so equal audio always gives an equal CRC wherever the
// frame lies.
uint32_t frameCrc(const uint8_t* data) {
    return libdeflate_crc32(0, data, kBytesPerCdFrame);
}

bool inStretches(const std::vector<UnreadableStretch>& stretches, uint32_t frame) {
    for (const UnreadableStretch& s : stretches) {
        // Subtracting instead of adding avoids overflow; a stretch {10, 3} covers frames 10, 11
        // and 12, and frame 13 gives 3 < 3, which is false.
        if (frame >= s.firstFrame && frame - s.firstFrame < s.frameCount) {
            return true;
        }
    }
    return false;
}

}  // namespace

void VerifiedCopy::noteFirstRead(uint32_t first, uint32_t count, const uint8_t* data) {
    // The table only ever grows; frames added but not yet noted keep firstCrc 0 and stay checked.
    if (frames_.size() < size_t{first} + count) {
        frames_.resize(size_t{first} + count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The size_t offset keeps i * kBytesPerCdFrame from overflowing 32 bits.
        frames_[first + i].firstCrc = frameCrc(data + size_t{i} * kBytesPerCdFrame);
    }
}

void VerifiedCopy::skip(const std::vector<UnreadableStretch>& stretches) {
    for (const UnreadableStretch& s : stretches) {
        // A 64-bit counter keeps firstFrame + frameCount from wrapping, and frames past the table
        // are ignored.
        for (uint64_t f = s.firstFrame; f < uint64_t{s.firstFrame} + s.frameCount; ++f) {
            if (f < frames_.size()) {
                frames_[f].checked = false;
            }
        }
    }
}

VerifiedCopy::Take VerifiedCopy::take(uint32_t index, const uint8_t* data, bool failed) {
    // index must already be in the table; it is not bounds-checked.
    Frame& frame = frames_[index];
    // A failed read still counts as a read, so it uses up one of the re-reads.
    ++frame.reads;
    if (failed) {
        return Take::Open;
    }
    const uint32_t crc = frameCrc(data);
    // The file already holds this audio, so nothing needs writing.
    if (crc == frame.firstCrc) {
        frame.settled = true;
        frame.crcs.clear();
        return Take::AgreesWithFile;
    }
    // Two later reads agree with each other against the first read; for example, first A, then B,
    // then B again settles on B, and the caller writes it.
    if (std::find(frame.crcs.begin(), frame.crcs.end(), crc) != frame.crcs.end()) {
        frame.settled = true;
        frame.crcs.clear();
        return Take::AgreesOtherwise;
    }
    // Only unsettled frames keep a CRC history; settling clears it.
    frame.crcs.push_back(crc);
    return Take::Open;
}

VerifiedCopy::Result VerifiedCopy::rereadChunk(const FrameReadsOpener& open, uint32_t chunkStart,
                                               uint32_t chunkEnd, int rereads,
                                               const FrameWriter& write,
                                               const std::function<bool()>& goOn) {
    std::vector<UnreadableStretch> failed;
    // A frame is still in question when it is checked but not yet settled.
    const auto open_ = [this](uint32_t f) { return frames_[f].checked && !frames_[f].settled; };
    for (int reread = 0; reread < rereads; ++reread) {
        uint32_t low = chunkStart;
        // This narrows [low, high) to the span from the first open frame to the last. With a chunk
        // 0..8 and open frames 2 and 5, low is 2 and high is 6; frames 3 and 4 are read but
        // skipped.
        while (low < chunkEnd && !open_(low)) {
            ++low;
        }
        uint32_t high = chunkEnd;
        while (high > low && !open_(high - 1)) {
            --high;
        }
        // When every frame is settled, the remaining re-reads are not used.
        if (low == high) {
            return Result::Done;
        }
        if (!goOn()) {
            return Result::Cancelled;
        }
        // Only the frames still in question, through a reader of their own.
        const std::unique_ptr<FrameReads> reads = open(low, high - low);
        failed.clear();
        // The reader was opened at low, so failed stretches count from low, which is why f - low
        // is used below.
        const uint8_t* data = reads->read(0, high - low, failed);
        for (uint32_t f = low; f < high; ++f) {
            if (!open_(f)) {
                continue;
            }
            const uint8_t* at = data + size_t{f - low} * kBytesPerCdFrame;
            // Only a frame that settles on other audio is written, one frame at its own position.
            if (take(f, at, inStretches(failed, f - low)) == Take::AgreesOtherwise) {
                if (!write(f, 1, at)) {
                    return Result::WriteFailed;
                }
                rewrote_ = true;
            }
        }
    }
    return Result::Done;
}

VerifiedCopy::Result VerifiedCopy::verify(const FrameReadsOpener& open, int rereads,
                                          const FrameWriter& write, const VerifyProgress& progress,
                                          VerifyReport& report) {
    const uint32_t total = static_cast<uint32_t>(frames_.size());
    std::vector<UnreadableStretch> failed;
    // When no frame is checked, the first pass is skipped entirely. Otherwise a single reader
    // serves the whole pass.
    if (std::any_of(frames_.begin(), frames_.end(), [](const Frame& f) { return f.checked; })) {
        const std::unique_ptr<FrameReads> reads = open(0, total);
        for (uint32_t start = 0; start < total; start += kFramesPerRead) {
            const uint32_t count = std::min(kFramesPerRead, total - start);
            const auto begin = frames_.begin() + start;
            // Chunks with no checked frame are not read from the drive.
            if (std::none_of(begin, begin + count, [](const Frame& f) { return f.checked; })) {
                continue;
            }
            failed.clear();
            const uint8_t* data = reads->read(start, count, failed);
            for (uint32_t i = 0; i < count; ++i) {
                if (frames_[start + i].checked) {
                    // The result is not needed here because this pass writes nothing; frames that
                    // settle simply drop out of the re-reads.
                    take(start + i, data + size_t{i} * kBytesPerCdFrame, inStretches(failed, i));
                }
            }
            // Progress counts frames through the end of this chunk; a false return cancels.
            if (progress && !progress(start + count, total)) {
                return Result::Cancelled;
            }
        }
    }
    // During re-reads, progress always reports the pass as complete and only serves to ask whether
    // to go on.
    const auto goOn = [&]() { return !progress || progress(total, total); };
    for (uint32_t start = 0; start < total; start += kFramesPerRead) {
        const uint32_t end = std::min(start + kFramesPerRead, total);
        const Result result = rereadChunk(open, start, end, rereads, write, goOn);
        if (result != Result::Done) {
            return result;
        }
    }
    // The report is reset only after every chunk finishes, so a cancel or failed write leaves it
    // untouched.
    report = VerifyReport{};
    for (uint32_t f = 0; f < total; ++f) {
        const Frame& frame = frames_[f];
        if (!frame.checked) {
            continue;
        }
        // The count starts at 1 for the first read. If no frame is checked, the report keeps its
        // default.
        report.reads = std::max(report.reads, frame.reads);
        if (frame.settled) {
            continue;
        }
        std::vector<UnreadableStretch>& runs = report.differing;
        // Adjacent unsettled frames merge into runs; for example, 4, 5 and 7 become {4, 2} and {7,
        // 1}.
        if (!runs.empty() && runs.back().firstFrame + runs.back().frameCount == f) {
            ++runs.back().frameCount;
        } else {
            runs.push_back({f, 1});
        }
    }
    return Result::Done;
}

}  // namespace tonvale::rip
