// Track extraction: the drive is read 26 frames at a time into one buffer
// and each chunk goes to the WAV file in one write, faded in sample mode.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "cd_drive.h"
#include "staged_file.h"
#include "wav_header.h"

namespace {

// The per-byte time step, rounded to single precision as the fade has
// always used it.
constexpr float kSecondsPerByte = 1.0f / kBytesPerSecond;

// Scales every 16-bit value of `data` by the fade gain at its own position;
// `position` is the byte offset of data[0] in the audio.
void fadeChunk(uint8_t* data, uint32_t length, uint64_t position, int32_t sampleSecs,
               int32_t fadeSecs) {
    const float sample = static_cast<float>(sampleSecs);
    const float fade = static_cast<float>(fadeSecs);
    const uint32_t values = length / 2;
    for (uint32_t i = 0; i < values; ++i) {
        double t = (static_cast<double>(position) + 2.0 * i) * kSecondsPerByte;
        if (t > sample) {
            t = sample;
        }
        // With no fade length the sample is over at once: silence, not 0/0.
        const double gain = fade == 0.0f ? 0.0 : (sample - t) / fade;
        uint8_t* at = data + 2 * i;
        const int16_t value = static_cast<int16_t>(at[0] | (at[1] << 8));
        double scaled = gain * value;
        if (scaled > std::numeric_limits<int16_t>::max()) {
            scaled = std::numeric_limits<int16_t>::max();
        } else if (scaled < std::numeric_limits<int16_t>::min()) {
            scaled = std::numeric_limits<int16_t>::min();
        }
        const uint16_t result = static_cast<uint16_t>(static_cast<int16_t>(scaled));
        at[0] = static_cast<uint8_t>(result);
        at[1] = static_cast<uint8_t>(result >> 8);
    }
}

// The byte limits of a sample, in 64 bits so that no length wraps: where the
// sample ends and where its fade begins (kNever when it has none).
struct SampleLimits {
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    bool active = false;
    uint64_t endByte = kNever;
    uint64_t fadeStart = kNever;
    int32_t progressTotal = 0;

    SampleLimits(const RipParams& params, uint32_t frameCount) {
        // A negative length asks for no limit: the whole track, unfaded.
        active = params.useSample != 0 && params.sampleSecs >= 0;
        if (!active) {
            return;
        }
        endByte = uint64_t(params.sampleSecs) * kBytesPerSecond;
        if (params.fadeSecs >= 0 && params.fadeSecs <= params.sampleSecs) {
            fadeStart = endByte - uint64_t(params.fadeSecs) * kBytesPerSecond;
        }
        // Progress runs to the sample's end, or to the track's when a sample
        // longer than any 32-bit count covers the whole track anyway.
        const uint64_t trackBytes = uint64_t{frameCount} * kBytesPerCdFrame;
        progressTotal = static_cast<int32_t>(
            endByte <= uint64_t(std::numeric_limits<int32_t>::max()) ? endByte : trackBytes);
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

// Reads one chunk with up to three attempts. A driver that answers with
// fewer or more bytes than the chunk holds has not read it.
bool readChunk(const CdromApi& api, HCDROM handle, TRACKBUF* buffer, uint32_t frame,
               uint32_t frames) {
    const uint64_t expected = uint64_t{frames} * kBytesPerCdFrame;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        buffer->startFrame = frame;
        buffer->numFrames = frames;
        buffer->len = 0;
        buffer->startOffset = 0;
        if (api.readCdAudioLba(handle, buffer) == 1 && buffer->len == expected &&
            uint64_t{buffer->startOffset} + buffer->len <= buffer->maxLen) {
            return true;
        }
    }
    return false;
}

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

int extractFrames(const CdromApi& api, HCDROM handle, uint32_t startFrame, uint32_t frameCount,
                  const RipParams& params) {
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
    uint32_t chunkFrames = kFramesPerRead;
    uint64_t bytesWritten = 0;
    uint32_t framesRead = 0;
    uint32_t currentFrame = startFrame;
    uint32_t remaining = frameCount;

    TrackBuffer buffer = allocTrackBuffer(kFramesPerRead);
    if (buffer == nullptr) {
        return finish(RipOutcome::Result::Failed, RipOutcome::Failure::DriveError,
                      "no memory for the read buffer");
    }
    StagedFile output(params.basePath + ".wav");
    if (!output.create()) {
        return finish(RipOutcome::Result::Failed, RipOutcome::Failure::CannotCreateFile,
                      output.problem());
    }
    // Each chunk goes to the file in one write straight from the read buffer,
    // with no copy through a stream buffer.
    std::setvbuf(output.file(), nullptr, _IONBF, 0);
    if (!writeWavHeader(output.file(), 0)) {
        return writeError();
    }
    while (remaining > 0) {
        if (remaining < chunkFrames) {
            chunkFrames = remaining;
        }
        uint8_t* data = TrackBufData(buffer.get());
        uint32_t length = chunkFrames * kBytesPerCdFrame;
        if (readChunk(api, handle, buffer.get(), currentFrame, chunkFrames)) {
            data += buffer->startOffset;
            if (bytesWritten >= sample.fadeStart) {
                fadeChunk(data, length, bytesWritten, params.sampleSecs, params.fadeSecs);
            }
        } else {
            // Silence of the chunk's length keeps the track's length and
            // timing exact; the outcome says where it is.
            std::memset(data, 0, length);
            noteUnreadable(outcome.unreadable, framesRead, chunkFrames);
        }
        if (std::fwrite(data, 1, length, output.file()) != length) {
            return writeError();
        }
        bytesWritten += length;
        if (bytesWritten >= sample.endByte) {
            bytesWritten = sample.endByte;
            break;
        }
        remaining -= chunkFrames;
        currentFrame += chunkFrames;
        framesRead += chunkFrames;
        if (params.progress != nullptr) {
            const bool goOn = sample.active
                                  ? params.progress(static_cast<uint32_t>(bytesWritten),
                                                    sample.progressTotal, params.userData)
                                  : params.progress(framesRead, static_cast<int32_t>(frameCount),
                                                    params.userData);
            if (!goOn) {
                // The staged file goes with `output`; nothing is left.
                return finish(RipOutcome::Result::Cancelled, RipOutcome::Failure::None, "");
            }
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
    return finish(outcome.unreadable.empty() ? RipOutcome::Result::Whole
                                             : RipOutcome::Result::WithUnreadableStretches,
                  RipOutcome::Failure::None, "");
}
