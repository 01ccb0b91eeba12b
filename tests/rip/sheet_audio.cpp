/*
 * Makes the test audio for sheet images. makeAudio gives seeded pseudo-random 16-bit stereo bytes
 * in whole CD frames; silence and swapped build variants of such data, and append joins them.
 * writeAudio stores bytes on disk as raw little- or big-endian data or, through libsndfile, as
 * 16-bit PCM WAVE, AIFF or FLAC. Every byte vector is little-endian until swapped or writeAudio
 * converts it.
 */
#include "sheet_audio.h"

#include <sndfile.h>

#include <cstdio>
#include <fstream>
#include <utility>

using namespace tonvale::common;

// The same seed always gives the same sequence, and a shorter call gives a prefix of a longer one:
// makeAudio(3, 26) equals the first three frames of makeAudio(85, 26).
std::vector<uint8_t> makeAudio(uint32_t frames, uint32_t seed) {
    std::vector<uint8_t> bytes(size_t{frames} * kBytesPerCdFrame);
    // An xorshift generator: no period any test could notice, and a fault
    // that shifts, swaps or repeats data cannot match by chance.
    uint32_t state = seed * 2654435761u + 1;
    // Seed 0 starts the state at 1 rather than 0, since an xorshift state of 0 stays 0 and would
    // give silence.
    for (size_t i = 0; i < bytes.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Each byte takes bits 11 to 18 of the state after one xorshift step.
        bytes[i] = static_cast<uint8_t>(state >> 11);
    }
    return bytes;
}

std::vector<uint8_t> silence(uint32_t frames) {
    return std::vector<uint8_t>(size_t{frames} * kBytesPerCdFrame, 0);
}

std::vector<uint8_t> swapped(std::vector<uint8_t> bytes) {
    // Swaps each byte pair; an odd last byte stays where it is.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::swap(bytes[i], bytes[i + 1]);
    }
    return bytes;
}

void append(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

namespace {

bool writeRaw(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // good() after the write, so a file that could not be opened or fully written answers false.
    return file.good();
}

bool writeEncoded(const std::string& path, const std::vector<uint8_t>& bytes, int format, int rate,
                  int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format | SF_FORMAT_PCM_16;
    // Refuses early, naming the container in hex, when libsndfile cannot write it as 16-bit PCM at
    // this rate and channel count.
    if (!sf_format_check(&info)) {
        std::fprintf(stderr, "libsndfile cannot write format %x\n", format);
        return false;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // Little-endian byte pairs become native shorts and an odd last byte is dropped;
    // sf_write_short counts items across all channels, so samples.size() is the whole count.
    std::vector<short> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<short>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    const sf_count_t written =
        sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    // The file is closed before the count is judged; the answer is true only when every short was
    // written.
    return written == static_cast<sf_count_t>(samples.size());
}

}  // namespace

bool writeAudio(const std::string& path, const std::vector<uint8_t>& bytes, AudioDialect dialect,
                int rate, int channels) {
    // The raw dialects ignore rate and channels; big-endian writes a swapped copy of the bytes.
    switch (dialect) {
        case AudioDialect::RawLittleEndian:
            return writeRaw(path, bytes);
        case AudioDialect::RawBigEndian:
            return writeRaw(path, swapped(bytes));
        case AudioDialect::Wave:
            return writeEncoded(path, bytes, SF_FORMAT_WAV, rate, channels);
        case AudioDialect::Aiff:
            return writeEncoded(path, bytes, SF_FORMAT_AIFF, rate, channels);
        case AudioDialect::Flac:
            return writeEncoded(path, bytes, SF_FORMAT_FLAC, rate, channels);
    }
    // Reached only for a value outside the enum's five.
    return false;
}
