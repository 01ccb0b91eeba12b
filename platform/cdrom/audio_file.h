// The bytes of one file a disc image is made of, as the disc holds them:
// 16-bit little-endian stereo for audio, the sectors as stored for data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class AudioFile {
  public:
    virtual ~AudioFile() = default;

    // Bytes available from the start of the file's disc data.
    virtual uint64_t size() const = 0;

    // Reads exactly `count` bytes at `offset`; false on a read error or when
    // the file ends early (it may have shrunk since it was opened).
    virtual bool read(uint64_t offset, uint8_t* out, size_t count) = 0;
};

// A file read as stored, from byte `start` on: `length` bytes when given,
// all that follow when absent. Bytes a given length promises but a cut file
// lacks fail to read, as missing audio, rather than make the file shorter.
// `bigEndian` audio is swapped to little-endian.
// Raises ImageRefusal when the path is not a readable regular file.
std::unique_ptr<AudioFile> openRawFile(const std::string& path, uint64_t start, bool bigEndian,
                                       uint64_t length = UINT64_MAX);

// A WAVE, AIFF or FLAC file decoded with libsndfile. Raises ImageRefusal
// unless it is 44100 Hz, 16-bit, stereo.
std::unique_ptr<AudioFile> openDecodedFile(const std::string& path);

// Where the samples of a RIFF WAVE file begin and how many bytes its header
// says they take (for a file cut short, more than it holds; the rest of the
// file when the header leaves the size unknown); raises ImageRefusal for a
// file that is not 44100 Hz 16-bit stereo PCM.
struct WaveData {
    uint64_t offset = 0;
    uint64_t length = 0;
};
WaveData findWaveData(const std::string& path);

// Opens a regular file for reading without waiting on a FIFO; -1 with errno
// set otherwise (EINVAL for something that is not a regular file).
int openRegularFile(const std::string& path);

// Reads `count` bytes at `offset` with pread, going on after a short count or
// an interruption: false only on an error or at the end of the file.
bool readFully(int fd, uint64_t offset, uint8_t* out, size_t count);

// The unsigned number in the first `bytes` (at most 8) bytes at `at`, most
// significant first, as AIFF headers and Nero images store them.
uint64_t bigEndian(const uint8_t* at, int bytes);
