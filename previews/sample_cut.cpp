/*
 * Serves samples with an auto start. It first sizes the stretch of a track to read so that any
 * candidate start fits. Later it cuts the chosen sample out of that stretch, fading and
 * checksumming it chunk by chunk as it is written to a staged file.
 */
#include "sample_cut.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/audio_format.h"
#include "common/staged_file.h"
#include "rip/cd_drive.h"
#include "rip/checksums.h"
#include "rip/wav_header.h"

using namespace tonvale::common;
using namespace tonvale::rip;

namespace tonvale::previews {

namespace {

constexpr uint64_t kChunkBytes = uint64_t{kFramesPerRead} * kBytesPerCdFrame;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

uint32_t autoStartSpanFrames(uint32_t halfFrames, int32_t sampleSecs, uint32_t trackFrames) {
    // The sum is done in 64 bits so it cannot wrap, and a negative length counts as 0. A whole
    // read chunk is added because the extractor reads in chunks. The result is capped at the
    // track's length.
    const uint64_t reach = uint64_t{halfFrames} +
                           uint64_t(std::max(sampleSecs, 0)) * kCdFramesPerSecond + kFramesPerRead;
    return static_cast<uint32_t>(std::min<uint64_t>(reach, trackFrames));
}

bool cutSample(const std::string& spanWav, const std::string& samplePath,
               const SampleWindow& window, int32_t sampleSecs, int32_t fadeSecs, uint32_t* crc32,
               std::string* problem) {
    const SampleFileSize size = sampleFileSizeOf(window);
    const std::unique_ptr<std::FILE, FileCloser> span(std::fopen(spanWav.c_str(), "rb"));
    // Reading starts past the span's WAV header, `skipFrames` whole frames into the audio.
    const uint64_t from = kWavHeaderSize + uint64_t{window.skipFrames} * kBytesPerCdFrame;
    if (!span || fseeko(span.get(), static_cast<off_t>(from), SEEK_SET) != 0) {
        *problem = spanWav + ": " + std::strerror(errno);
        return false;
    }
    StagedFile sample(samplePath);
    // The header is first written with length 0 and rewritten with the declared length once all
    // audio is in.
    if (!sample.create() || !writeWavHeader(sample.file(), 0)) {
        *problem = sample.problem().empty() ? std::strerror(errno) : sample.problem();
        return false;
    }
    TrackChecksums sums(0, TrackPlace::Middle);  // bytes past the length count for the CRC32
    std::vector<uint8_t> chunk(kChunkBytes);
    for (uint64_t position = 0; position < size.audioBytes; position += kChunkBytes) {
        const auto length =
            static_cast<uint32_t>(std::min(kChunkBytes, size.audioBytes - position));
        if (std::fread(chunk.data(), 1, length, span.get()) != length) {
            *problem = std::ferror(span.get()) ? std::strerror(errno) : spanWav + " ends early";
            return false;
        }
        // Fades are applied before the checksum is taken, so the CRC32 covers the bytes actually
        // written.
        fadeSampleBytes(window, sampleSecs, fadeSecs, chunk.data(), length, position, position);
        sums.add(chunk.data(), length);
        if (std::fwrite(chunk.data(), 1, length, sample.file()) != length) {
            *problem = std::strerror(errno);
            return false;
        }
    }
    // The staged file reaches `samplePath` only through this commit, so every earlier return
    // leaves the path as it was.
    if (!writeWavHeader(sample.file(), static_cast<uint32_t>(size.declaredBytes)) ||
        !sample.commit()) {
        *problem = sample.problem().empty() ? std::strerror(errno) : sample.problem();
        return false;
    }
    *crc32 = sums.crc32();
    return true;
}

}  // namespace tonvale::previews
