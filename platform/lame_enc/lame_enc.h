// The encoder library's C interface: seven be* entry points that turn
// interleaved 16-bit stereo PCM into MPEG-1 Layer III frames. Callers load the
// library at run time and look the entry points up by these names; the
// records below are byte-exact (packed, little-endian).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LAME_ENC_BUILDING)
#define LAME_ENC_API __attribute__((visibility("default")))
#else
#define LAME_ENC_API
#endif

// Stream handles index live streams; 0 is never a valid handle.
typedef uint32_t HBE_STREAM;
typedef uint32_t BE_ERR;

// Results: 0 is success, anything else a failure.
#define BE_ERR_SUCCESSFUL 0u
#define BE_ERR_INVALID_FORMAT 1u             // wrong record kind, size or version
#define BE_ERR_INVALID_FORMAT_PARAMETERS 2u  // a value the encoder does not support
#define BE_ERR_NO_MORE_HANDLES 3u
#define BE_ERR_INVALID_HANDLE 4u
#define BE_ERR_BUFFER_TOO_SMALL 5u  // a block larger than the reported block size
#define BE_ERR_ENCODER 6u           // the encoder itself failed
#define BE_ERR_FILE 7u              // the tag could not be written into the file
#define BE_ERR_NO_TAG 8u            // no tag frame is known for the stream

#define BE_CONFIG_LAME 256u
#define BE_CONFIG_STRUCT_VERSION 1u
#define BE_CONFIG_SIZE 331u
#define BE_VERSION_SIZE 265u

#pragma pack(push, 1)

// The encoder configuration. Zero the whole record, then set the fields.
typedef struct BE_CONFIG {
    uint32_t dwConfig;         // BE_CONFIG_LAME
    uint32_t dwStructVersion;  // BE_CONFIG_STRUCT_VERSION
    uint32_t dwStructSize;     // BE_CONFIG_SIZE
    uint32_t dwSampleRate;     // 32000, 44100 or 48000
    uint32_t dwReSampleRate;   // 0, or the same as dwSampleRate
    int32_t nMode;             // 0 stereo, 1 joint stereo
    uint32_t dwBitrate;        // kbit/s: the constant rate, or the variable-rate minimum
    uint32_t dwMaxBitrate;     // kbit/s: the variable-rate maximum
    int32_t nPreset;           // accepted and ignored
    uint32_t dwMpegVersion;    // 1 (MPEG-1)
    uint32_t dwPsyModel;       // ignored
    uint32_t dwEmphasis;       // 0 none, 1 50/15 microseconds, 3 CCITT J.17
    int32_t bPrivate;
    int32_t bCRC;
    int32_t bCopyright;
    int32_t bOriginal;
    int32_t bWriteVBRHeader;  // reserve the first frame for the Info/Xing tag
    int32_t bEnableVBR;
    int32_t nVBRQuality;  // 0 (best) .. 9
    uint32_t dwVbrAbr_bps;
    int32_t nVbrMethod;
    int32_t bNoRes;  // no bit reservoir: every frame decodes on its own
    int32_t bStrictIso;
    uint16_t nQuality;  // 0 the encoder's default; 1 (best, slowest) .. 9 (fastest)
    uint8_t btReserved[237];
} BE_CONFIG;

// What beVersion fills in: this library's version and libmp3lame's.
typedef struct BE_VERSION {
    uint8_t byDLLMajorVersion;
    uint8_t byDLLMinorVersion;
    uint8_t byMajorVersion;  // libmp3lame
    uint8_t byMinorVersion;
    char zEncoderVersion[64];  // libmp3lame's version text, NUL-terminated
    uint8_t btReserved[197];
} BE_VERSION;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(BE_CONFIG) == BE_CONFIG_SIZE, "BE_CONFIG is 331 bytes");
static_assert(sizeof(BE_VERSION) == BE_VERSION_SIZE, "BE_VERSION is 265 bytes");
#endif

// Opens a stream for `config`. On success fills in the number of 16-bit values
// each block takes, the output buffer size that holds any block's or the
// flush's output, and the stream handle. On failure allocates nothing.
LAME_ENC_API BE_ERR beInitStream(BE_CONFIG* config, uint32_t* samples, uint32_t* bufferSize,
                                 HBE_STREAM* stream);

// Encodes `count` interleaved 16-bit values (at most the block size; a lone
// last value of an odd count is dropped) into `output`, which holds the
// reported buffer size; `*outputLength` receives the bytes produced.
LAME_ENC_API BE_ERR beEncodeChunk(HBE_STREAM stream, uint32_t count, int16_t* input,
                                  uint8_t* output, uint32_t* outputLength);

// Flushes the encoder into `output` and keeps the stream's tag frame.
LAME_ENC_API BE_ERR beDeinitStream(HBE_STREAM stream, uint8_t* output, uint32_t* outputLength);

// Releases the stream on every path: after a flush, after a failure or when
// encoding was abandoned.
LAME_ENC_API BE_ERR beCloseStream(HBE_STREAM stream);

LAME_ENC_API void beVersion(BE_VERSION* version);

// The tag writers: libmp3lame reserves no tag frame when a frame is too
// small to hold the tag (32 kbit/s); they then return BE_ERR_NO_TAG.
//
// Writes the tag frame of the most recently closed, flushed stream into the
// first frame of the closed MP3 file at `mp3Path`.
LAME_ENC_API BE_ERR beWriteVBRHeader(const char* mp3Path);

// Writes the tag frame of closed, flushed `stream` into the closed MP3 file.
LAME_ENC_API BE_ERR beWriteInfoTag(HBE_STREAM stream, const char* mp3Path);

#ifdef __cplusplus
}
#endif
