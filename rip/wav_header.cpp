/*
 * Builds the 44-byte RIFF/WAVE header from a data size plus fixed format fields, and writes it
 * over the start of an open file. Multi-byte fields are stored least significant byte first.
 */
#include "wav_header.h"

#include <cstring>

using namespace tonvale::common;

namespace tonvale::rip {

namespace {

void putTag(uint8_t* at, const char (&tag)[5]) {
    // Only four bytes are copied, which drops the literal's terminating NUL.
    std::memcpy(at, tag, 4);
}

void putLe32(uint8_t* at, uint32_t value) {
    // Byte i takes bits 8i to 8i+7, so 44100 (0xAC44) is stored as 44 AC 00 00.
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void putLe16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

WavHeader makeWavHeader(uint32_t dataSize) {
    WavHeader h{};
    putTag(&h[0], "RIFF");
    // The RIFF size counts everything after its first 8 bytes: 44 - 8 = 36 header bytes plus the
    // data.
    putLe32(&h[4], dataSize + 36);
    putTag(&h[8], "WAVE");
    putTag(&h[12], "fmt ");
    // A fmt chunk for plain PCM holds 16 bytes.
    putLe32(&h[16], 16);
    putLe16(&h[20], 1);  // PCM
    putLe16(&h[22], kChannels);
    putLe32(&h[24], kSampleRate);
    putLe32(&h[28], kBytesPerSecond);
    putLe16(&h[32], 4);   // block alignment
    putLe16(&h[34], 16);  // bits per sample
    putTag(&h[36], "data");
    putLe32(&h[40], dataSize);
    return h;
}

bool writeWavHeader(std::FILE* file, uint32_t dataSize) {
    if (file == nullptr) {
        return false;
    }
    const WavHeader header = makeWavHeader(dataSize);
    // Seeking first places the header at the file's start whatever the current position.
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        return false;
    }
    // The write succeeds only when all 44 bytes were written.
    return std::fwrite(header.data(), 1, header.size(), file) == header.size();
}

}  // namespace tonvale::rip
