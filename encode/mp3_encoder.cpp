#include "mp3_encoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/audio_format.h"
#include "common/staged_file.h"
#include "encoder_library.h"

using namespace tonvale::common;

namespace tonvale::encode {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::array<int32_t, 14> kLayer3Bitrates = {32,  40,  48,  56,  64,  80,  96,
                                                     112, 128, 160, 192, 224, 256, 320};

EncodeOutcome failed(EncodeOutcome::Failure failure, std::string detail) {
    EncodeOutcome outcome;
    outcome.result = EncodeOutcome::Result::Failed;
    outcome.failure = failure;
    outcome.detail = std::move(detail);
    return outcome;
}

EncodeOutcome finished(EncodeOutcome::Result result) {
    EncodeOutcome outcome;
    outcome.result = result;
    outcome.failure = EncodeOutcome::Failure::None;
    return outcome;
}

std::string errnoText() {
    return std::strerror(errno);
}

bool isLayer3Bitrate(int32_t rate) {
    return std::find(kLayer3Bitrates.begin(), kLayer3Bitrates.end(), rate) != kLayer3Bitrates.end();
}

// Which of the rates the library refuses, and the values it takes.
std::string explainRefusal(int32_t bitrate, bool variableRate, int32_t maxRate) {
    std::string valid;
    for (int32_t rate : kLayer3Bitrates) {
        valid += (valid.empty() ? "" : ", ") + std::to_string(rate);
    }
    std::string wrong;
    if (!isLayer3Bitrate(bitrate)) {
        wrong = "bitrate " + std::to_string(bitrate) + " is not an MP3 bitrate";
    } else if (variableRate && !isLayer3Bitrate(maxRate)) {
        wrong = "maximum bitrate " + std::to_string(maxRate) + " is not an MP3 bitrate";
    } else if (variableRate && maxRate < bitrate) {
        return "with variable rate the maximum bitrate (" + std::to_string(maxRate) +
               ") must be at least the bitrate (" + std::to_string(bitrate) + ")";
    } else {
        return "the encoder library refuses bitrate " + std::to_string(bitrate) +
               (variableRate ? " with maximum " + std::to_string(maxRate) : "");
    }
    return wrong + "; valid bitrates are " + valid + " kbit/s" +
           (variableRate ? ", and the maximum must be at least the bitrate" : "");
}

BE_CONFIG makeConfig(const EncodeParams& params) {
    BE_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = BE_CONFIG_STRUCT_VERSION;
    config.dwStructSize = BE_CONFIG_SIZE;
    config.dwSampleRate = kSampleRate;
    config.dwReSampleRate = 0;
    config.nMode = 1;  // joint stereo
    config.dwBitrate = static_cast<uint32_t>(params.bitrate);
    config.dwMaxBitrate = static_cast<uint32_t>(params.maxRate);
    config.nPreset = 4;
    config.dwMpegVersion = 1;
    config.bCopyright = 1;
    config.bOriginal = 1;
    config.bWriteVBRHeader = 1;
    config.bEnableVBR = params.variableRate;
    config.nVBRQuality = 5;
    config.bNoRes = 1;
    return config;
}

// The size of a regular file, or -1. Anything else (a folder named like the
// WAV, a failed stat) has no size to encode.
long long regularFileSize(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<long long>(info.st_size);
}

// Runs one stream from beInitStream to beCloseStream, writing the MP3 data.
// `stream` keeps the handle for the tag writer.
EncodeOutcome encodeStream(const EncoderLibrary& lib, const EncodeParams& params, std::FILE* wav,
                           std::FILE* mp3, int32_t wavSize, HBE_STREAM* stream) {
    BE_CONFIG config = makeConfig(params);
    uint32_t samples = 0;
    uint32_t bufferSize = 0;
    *stream = 0;
    if (lib.initStream(&config, &samples, &bufferSize, stream) != BE_ERR_SUCCESSFUL) {
        return failed(EncodeOutcome::Failure::SettingsRefused,
                      explainRefusal(params.bitrate, params.variableRate != 0, params.maxRate));
    }
    // From here on the stream is closed on every path.
    const auto run = [&]() -> EncodeOutcome {
        std::vector<uint8_t> output;
        std::vector<int16_t> input;
        try {
            output.resize(bufferSize);
            input.resize(samples);
        } catch (const std::bad_alloc&) {
            return failed(EncodeOutcome::Failure::LibraryError, "out of memory");
        }
        // A library that claims more output than its own buffer holds has
        // already overrun it; nothing it wrote can be trusted.
        const auto writeOutput = [&](uint32_t length) -> std::optional<EncodeOutcome> {
            if (length > bufferSize) {
                return failed(EncodeOutcome::Failure::LibraryError,
                              "the library overran its output buffer");
            }
            if (std::fwrite(output.data(), 1, length, mp3) != static_cast<size_t>(length)) {
                return failed(EncodeOutcome::Failure::WriteError, errnoText());
            }
            return std::nullopt;
        };
        uint32_t position = kWavHeaderSize;
        size_t count = 0;
        while ((count = std::fread(input.data(), sizeof(int16_t), samples, wav)) > 0) {
            uint32_t length = 0;
            if (lib.encodeChunk(*stream, static_cast<uint32_t>(count), input.data(), output.data(),
                                &length) != BE_ERR_SUCCESSFUL) {
                return failed(EncodeOutcome::Failure::LibraryError, "a block was refused");
            }
            if (auto problem = writeOutput(length)) {
                return *problem;
            }
            position += static_cast<uint32_t>(2 * count);
            if (params.progress != nullptr &&
                !params.progress(position, wavSize, params.userData)) {
                return finished(EncodeOutcome::Result::Cancelled);
            }
        }
        // A read error is not the end of the file: the MP3 would be short.
        if (std::ferror(wav)) {
            return failed(EncodeOutcome::Failure::ReadError, errnoText());
        }
        uint32_t length = 0;
        if (lib.deinitStream(*stream, output.data(), &length) != BE_ERR_SUCCESSFUL) {
            return failed(EncodeOutcome::Failure::LibraryError, "the stream could not be flushed");
        }
        if (auto problem = writeOutput(length)) {
            return *problem;
        }
        return finished(EncodeOutcome::Result::Encoded);
    };
    EncodeOutcome outcome = run();
    lib.closeStream(*stream);
    return outcome;
}

// A library without beWriteInfoTag writes the tag of "the most recently
// closed stream": encodes through it must not overlap, or one track could
// get another's tag.
std::mutex& untaggedLibraryLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

Mp3Encoder::Mp3Encoder(std::string libraryFileName)
    : libraryFileName_(std::move(libraryFileName)) {}

const EncoderLibrary* Mp3Encoder::library() const {
    if (!library_) {
        auto loaded = std::make_shared<EncoderLibrary>();
        if (!loaded->load(libraryFileName_)) {
            return nullptr;  // tried again at the next encode
        }
        library_ = std::move(loaded);
    }
    return library_.get();
}

int Mp3Encoder::encode(const EncodeParams& params) const {
    const auto report = [&](EncodeOutcome outcome) {
        const int result = outcome.result == EncodeOutcome::Result::Failed ? -1 : 0;
        if (params.outcome != nullptr) {
            *params.outcome = std::move(outcome);
        }
        return result;
    };
    const EncoderLibrary* loaded = library();
    if (loaded == nullptr) {
        return report(
            failed(EncodeOutcome::Failure::LibraryError, libraryFileName_ + " cannot be loaded"));
    }
    const EncoderLibrary& lib = *loaded;
    std::unique_lock<std::mutex> oneAtATime;
    if (lib.writeInfoTag == nullptr) {
        oneAtATime = std::unique_lock(untaggedLibraryLock());
    }
    BE_VERSION version;
    std::memset(&version, 0, sizeof(version));
    lib.version(&version);

    const std::string wavPath = params.basePath + ".wav";
    File wav(std::fopen(wavPath.c_str(), "rb"));
    if (!wav) {
        return report(failed(EncodeOutcome::Failure::ReadError, wavPath + ": " + errnoText()));
    }
    // The size is known before the MP3 exists, so an unusable WAV leaves
    // nothing behind. The header is skipped unread.
    const long long wavSize = regularFileSize(wav.get());
    if (wavSize < kWavHeaderSize || wavSize > std::numeric_limits<int32_t>::max() ||
        std::fseek(wav.get(), kWavHeaderSize, SEEK_SET) != 0) {
        return report(failed(EncodeOutcome::Failure::ReadError,
                             wavPath + " is not a WAV file of a size that can be encoded"));
    }
    StagedFile mp3(params.basePath + ".mp3");
    if (!mp3.create()) {
        return report(failed(EncodeOutcome::Failure::WriteError, mp3.problem()));
    }

    HBE_STREAM stream = 0;
    EncodeOutcome outcome =
        encodeStream(lib, params, wav.get(), mp3.file(), static_cast<int32_t>(wavSize), &stream);
    wav.reset();
    // A close that fails may have lost buffered MP3 data.
    if (!mp3.close() && outcome.result == EncodeOutcome::Result::Encoded) {
        outcome = failed(EncodeOutcome::Failure::WriteError, mp3.problem());
    }
    if (outcome.result != EncodeOutcome::Result::Encoded) {
        // Neither a cancelled nor a failed encode may leave an MP3 that looks
        // finished (the staged file goes with `mp3`); the WAV stays so the
        // track can be encoded again.
        return report(std::move(outcome));
    }

    // The library opens the closed file by name to write the tag.
    if (lib.writeInfoTag != nullptr) {
        lib.writeInfoTag(stream, mp3.temporaryPath().c_str());
    } else {
        lib.writeVBRHeader(mp3.temporaryPath().c_str());
    }
    // After the Info/Xing frame, which the library writes at the very start
    // of the file: the ID3 tag goes in front of it and leaves it valid.
    if (params.tags) {
        std::string problem;
        if (!writeId3Tags(mp3.temporaryPath(), *params.tags, &problem)) {
            return report(failed(EncodeOutcome::Failure::TagError, problem));
        }
    }
    if (!mp3.commit()) {
        return report(failed(EncodeOutcome::Failure::WriteError, mp3.problem()));
    }
    if (params.keepWav == 0) {
        std::remove(wavPath.c_str());
    }
    return report(std::move(outcome));
}

std::string Mp3Encoder::settingsProblem(int32_t bitrate, bool variableRate, int32_t maxRate) const {
    const EncoderLibrary* loaded = library();
    if (loaded == nullptr) {
        return "the encoder library " + libraryFileName_ + " cannot be loaded";
    }
    const EncoderLibrary& lib = *loaded;
    EncodeParams params;
    params.bitrate = bitrate;
    params.variableRate = variableRate ? 1 : 0;
    params.maxRate = maxRate;
    BE_CONFIG config = makeConfig(params);
    uint32_t samples = 0;
    uint32_t bufferSize = 0;
    HBE_STREAM stream = 0;
    if (lib.initStream(&config, &samples, &bufferSize, &stream) != BE_ERR_SUCCESSFUL) {
        return explainRefusal(bitrate, variableRate, maxRate);
    }
    lib.closeStream(stream);
    return "";
}

}  // namespace tonvale::encode
