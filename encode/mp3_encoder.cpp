#include "mp3_encoder.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "encoder_library.h"
#include "wav_header.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

enum class Outcome { Finished, Cancelled, Failed };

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
Outcome encodeStream(const EncoderLibrary& lib, const EncodeParams& params, std::FILE* wav,
                     std::FILE* mp3, int32_t wavSize, HBE_STREAM* stream) {
    BE_CONFIG config = makeConfig(params);
    uint32_t samples = 0;
    uint32_t bufferSize = 0;
    *stream = 0;
    if (lib.initStream(&config, &samples, &bufferSize, stream) != BE_ERR_SUCCESSFUL) {
        return Outcome::Failed;
    }
    // From here on the stream is closed on every path.
    const auto run = [&]() -> Outcome {
        std::vector<uint8_t> output;
        std::vector<int16_t> input;
        try {
            output.resize(bufferSize);
            input.resize(samples);
        } catch (const std::bad_alloc&) {
            return Outcome::Failed;
        }
        // A library that claims more output than its own buffer holds has
        // already overrun it; nothing it wrote can be trusted.
        const auto writeOutput = [&](uint32_t length) {
            return length <= bufferSize &&
                   std::fwrite(output.data(), 1, length, mp3) == static_cast<size_t>(length);
        };
        uint32_t position = kWavHeaderSize;
        size_t count = 0;
        while ((count = std::fread(input.data(), sizeof(int16_t), samples, wav)) > 0) {
            uint32_t length = 0;
            if (lib.encodeChunk(*stream, static_cast<uint32_t>(count), input.data(), output.data(),
                                &length) != BE_ERR_SUCCESSFUL ||
                !writeOutput(length)) {
                return Outcome::Failed;
            }
            position += static_cast<uint32_t>(2 * count);
            if (params.progress != nullptr &&
                !params.progress(position, wavSize, params.userData)) {
                return Outcome::Cancelled;
            }
        }
        uint32_t length = 0;
        if (lib.deinitStream(*stream, output.data(), &length) != BE_ERR_SUCCESSFUL ||
            !writeOutput(length)) {
            return Outcome::Failed;
        }
        return Outcome::Finished;
    };
    const Outcome outcome = run();
    lib.closeStream(*stream);
    return outcome;
}

}  // namespace

Mp3Encoder::Mp3Encoder(std::string libraryFileName)
    : libraryFileName_(std::move(libraryFileName)) {}

int Mp3Encoder::encode(const EncodeParams& params) const {
    EncoderLibrary lib;
    if (!lib.load(libraryFileName_)) {
        return -1;
    }
    BE_VERSION version;
    std::memset(&version, 0, sizeof(version));
    lib.version(&version);

    const std::string wavPath = params.basePath + ".wav";
    const std::string mp3Path = params.basePath + ".mp3";
    File wav(std::fopen(wavPath.c_str(), "rb"));
    if (!wav) {
        return -1;
    }
    // The size is known before the MP3 exists, so an unusable WAV leaves
    // nothing behind. The header is skipped unread.
    const long long wavSize = regularFileSize(wav.get());
    if (wavSize < kWavHeaderSize || wavSize > std::numeric_limits<int32_t>::max() ||
        std::fseek(wav.get(), kWavHeaderSize, SEEK_SET) != 0) {
        return -1;
    }
    File mp3(std::fopen(mp3Path.c_str(), "wb"));
    if (!mp3) {
        return -1;
    }

    HBE_STREAM stream = 0;
    Outcome outcome =
        encodeStream(lib, params, wav.get(), mp3.get(), static_cast<int32_t>(wavSize), &stream);
    wav.reset();
    // A close that fails may have lost buffered MP3 data.
    if (std::fclose(mp3.release()) != 0 && outcome == Outcome::Finished) {
        outcome = Outcome::Failed;
    }
    if (outcome != Outcome::Finished) {
        // Neither a cancelled nor a failed encode may leave an MP3 that looks
        // finished; the WAV stays so the track can be encoded again.
        std::remove(mp3Path.c_str());
        return outcome == Outcome::Cancelled ? 0 : -1;
    }

    // The library opens the closed file by name to write the tag.
    if (lib.writeInfoTag != nullptr) {
        lib.writeInfoTag(stream, mp3Path.c_str());
    } else {
        lib.writeVBRHeader(mp3Path.c_str());
    }
    if (params.keepWav == 0) {
        std::remove(wavPath.c_str());
    }
    return 0;
}
