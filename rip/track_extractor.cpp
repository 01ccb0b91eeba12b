// Track extraction: the drive is read 26 frames at a time into one buffer
// and each chunk goes to the WAV file in one write, faded in sample mode.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "cd_drive.h"
#include "wav_header.h"

namespace {

// The per-byte time step, rounded to single precision as the fade has
// always used it.
constexpr float kSecondsPerByte = 1.0f / kBytesPerSecond;

// Scales every 16-bit value of `data` by the fade gain at its own position;
// `position` is the byte offset of data[0] in the audio.
void fadeChunk(uint8_t* data, uint32_t length, uint32_t position, int32_t sampleSecs,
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

// One output file, deleted unless it was completed.
class WavOutput {
  public:
    explicit WavOutput(std::string path) : path_(std::move(path)) {}
    ~WavOutput() { discard(); }
    WavOutput(const WavOutput&) = delete;
    WavOutput& operator=(const WavOutput&) = delete;

    bool create() {
        file_ = std::fopen(path_.c_str(), "w+b");
        if (file_ == nullptr) {
            return false;
        }
        // Each chunk goes to the file in one write straight from the read
        // buffer, with no copy through a stream buffer.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        return true;
    }
    std::FILE* file() const { return file_; }
    bool append(const uint8_t* data, uint32_t length) {
        return std::fwrite(data, 1, length, file_) == length;
    }
    // Rewrites the header with the final size and closes; false when any of
    // it failed to reach the disk.
    bool finish(uint32_t dataSize) {
        const bool written = writeWavHeader(file_, dataSize) && std::fflush(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (written && closed) {
            done_ = true;
        }
        return done_;
    }
    void discard() {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        if (!done_ && !path_.empty()) {
            std::remove(path_.c_str());
            path_.clear();
        }
    }

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool done_ = false;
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

int extractFrames(const CdromApi& api, HCDROM handle, uint32_t startFrame, uint32_t frameCount,
                  const RipParams& params) {
    const bool sampleMode = params.useSample != 0;
    // Wrapping 32-bit arithmetic: a negative sample length or a fade longer
    // than the sample pushes the limits beyond any track.
    const uint32_t sampleBytes = static_cast<uint32_t>(params.sampleSecs) * kBytesPerSecond;
    const uint32_t fadeStart =
        sampleBytes - static_cast<uint32_t>(params.fadeSecs) * kBytesPerSecond;
    uint32_t chunkFrames = kFramesPerRead;
    uint32_t bytesWritten = 0;
    uint32_t framesRead = 0;
    uint32_t currentFrame = startFrame;
    uint32_t remaining = frameCount;

    TrackBuffer buffer = allocTrackBuffer(kFramesPerRead);
    if (buffer == nullptr) {
        return -1;
    }
    WavOutput output(params.basePath + ".wav");
    if (!output.create()) {
        return -1;
    }
    if (!writeWavHeader(output.file(), 0)) {
        return -1;
    }
    while (remaining > 0) {
        if (remaining < chunkFrames) {
            chunkFrames = remaining;
        }
        bool read = false;
        for (int attempt = 0; attempt < kReadAttempts && !read; ++attempt) {
            buffer->startFrame = currentFrame;
            buffer->numFrames = chunkFrames;
            buffer->len = 0;
            buffer->startOffset = 0;
            // A driver that claims more than the buffer holds has not read.
            read = api.readCdAudioLba(handle, buffer.get()) == 1 &&
                   uint64_t{buffer->startOffset} + buffer->len <= buffer->maxLen;
        }
        // An unreadable chunk is left out; the file is that much shorter.
        if (read) {
            uint8_t* data = TrackBufData(buffer.get()) + buffer->startOffset;
            if (sampleMode && bytesWritten >= fadeStart) {
                fadeChunk(data, buffer->len, bytesWritten, params.sampleSecs, params.fadeSecs);
            }
            if (!output.append(data, buffer->len)) {
                return -1;
            }
            bytesWritten += buffer->len;
            if (sampleMode && bytesWritten >= sampleBytes) {
                bytesWritten = sampleBytes;
                break;
            }
        }
        remaining -= chunkFrames;
        currentFrame += chunkFrames;
        framesRead += chunkFrames;
        if (params.progress != nullptr) {
            const bool goOn = sampleMode
                                  ? params.progress(bytesWritten, static_cast<int32_t>(sampleBytes),
                                                    params.userData)
                                  : params.progress(framesRead, static_cast<int32_t>(frameCount),
                                                    params.userData);
            if (!goOn) {
                return 0;  // the output deletes the partial file
            }
        }
    }
    return output.finish(bytesWritten) ? 0 : -1;
}
