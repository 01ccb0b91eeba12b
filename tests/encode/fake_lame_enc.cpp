// A stand-in for the encoder library, built several times with different
// behaviour (see CMakeLists.txt). It produces no real MP3 data: each block
// becomes a few marker bytes. When TONVALE_FAKE_ENC_LOG names a file, every
// call is appended to it as one line, so tests can see order and arguments.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/lame_enc/lame_enc.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kFakeSamples = 1024;
constexpr uint32_t kFakeBufferSize = 64;
constexpr HBE_STREAM kFakeStream = 7;

void journal(const std::string& line) {
    const char* path = std::getenv("TONVALE_FAKE_ENC_LOG");
    if (path == nullptr) {
        return;
    }
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

long long fileSize(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}  // namespace

FAKE_EXPORT BE_ERR beInitStream(BE_CONFIG* c, uint32_t* samples, uint32_t* bufferSize,
                                HBE_STREAM* stream) {
    char line[512];
    std::snprintf(line, sizeof(line),
                  "beInitStream %s config=%u version=%u size=%u rate=%u resample=%u mode=%d "
                  "bitrate=%u max=%u preset=%d mpeg=%u crc=%d copyright=%d original=%d "
                  "vbrheader=%d vbr=%d vbrq=%d nores=%d quality=%u out=%u,%u,%u",
                  FAKE_IDENTITY, c->dwConfig, c->dwStructVersion, c->dwStructSize, c->dwSampleRate,
                  c->dwReSampleRate, c->nMode, c->dwBitrate, c->dwMaxBitrate, c->nPreset,
                  c->dwMpegVersion, c->bCRC, c->bCopyright, c->bOriginal, c->bWriteVBRHeader,
                  c->bEnableVBR, c->nVBRQuality, c->bNoRes, c->nQuality, *samples, *bufferSize,
                  *stream);
    journal(line);
    *samples = kFakeSamples;
    *bufferSize = kFakeBufferSize;
    *stream = kFakeStream;
    return 0;
}

FAKE_EXPORT BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t count, int16_t*, uint8_t* output,
                                 uint32_t* outputLength) {
    journal("beEncodeChunk " + std::to_string(stream) + " " + std::to_string(count));
#ifdef FAKE_SLOW_MS
    std::this_thread::sleep_for(std::chrono::milliseconds(FAKE_SLOW_MS));
#endif
#ifdef FAKE_CHUNK_FAILS
    *outputLength = 0;
    (void)output;
    return 6;
#else
    const char block[] = "FAKEDATA";
    for (uint32_t i = 0; i < 8; ++i) {
        output[i] = static_cast<uint8_t>(block[i]);
    }
    *outputLength = 8;
    return 0;
#endif
}

FAKE_EXPORT BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputLength) {
    journal("beDeinitStream " + std::to_string(stream));
    output[0] = 'E';
    output[1] = 'N';
    output[2] = 'D';
    *outputLength = 3;
    return 0;
}

FAKE_EXPORT BE_ERR beCloseStream(HBE_STREAM stream) {
    journal("beCloseStream " + std::to_string(stream));
    return 0;
}

#ifndef FAKE_NO_VERSION
FAKE_EXPORT void beVersion(BE_VERSION*) {
    journal("beVersion");
}
#endif

// The tag writers note the file's size: the whole output only once it is
// closed and flushed.
FAKE_EXPORT BE_ERR beWriteVBRHeader(const char* path) {
    journal(std::string("beWriteVBRHeader ") + path + " " + std::to_string(fileSize(path)));
    return 0;
}

#ifndef FAKE_NO_INFO_TAG
FAKE_EXPORT BE_ERR beWriteInfoTag(HBE_STREAM stream, const char* path) {
    journal("beWriteInfoTag " + std::to_string(stream) + " " + path + " " +
            std::to_string(fileSize(path)));
    return 0;
}
#endif
