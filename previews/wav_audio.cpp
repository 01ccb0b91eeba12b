/*
 * Reads back a WAV file written by the rip. open accepts it only when its 44-byte header equals
 * the one makeWavHeader builds for the data size it declares. read then hands out stereo 16-bit
 * pairs until that count is reached, and every failure leaves its reason in problem_.
 */
#include "wav_audio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rip/wav_header.h"

using namespace tonvale::rip;

namespace tonvale::previews {

bool WavAudioReader::open(const std::string& path) {
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        problem_ = path + ": " + std::strerror(errno);
        return false;
    }
    WavHeader header{};
    if (std::fread(header.data(), 1, header.size(), file_.get()) != header.size()) {
        problem_ = path + " is not a WAV file of ours";
        file_.reset();
        return false;
    }
    // Bytes 40 to 43 hold the data chunk's size, little-endian. Rebuilding the whole header from
    // it and comparing rejects any other layout.
    const uint32_t declared = uint32_t{header[40]} | uint32_t{header[41]} << 8 |
                              uint32_t{header[42]} << 16 | uint32_t{header[43]} << 24;
    if (header != makeWavHeader(declared)) {
        problem_ = path + " is not a WAV file of ours";
        file_.reset();
        return false;
    }
    // Four bytes per pair: 176400 declared bytes give 44100 pairs.
    pairs_ = declared / 4;
    left_ = pairs_;
    return true;
}

size_t WavAudioReader::read(int16_t* out, size_t maxPairs) {
    if (!file_ || left_ == 0) {
        return 0;
    }
    // Capped at what the header declared, so bytes past the data are never returned.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(maxPairs, left_));
    const size_t got = std::fread(out, 4, want, file_.get());
    // A short read ends the file for good: with left_ at 0, later calls return 0 too.
    if (got < want) {
        problem_ = std::ferror(file_.get()) ? std::string(std::strerror(errno))
                                            : std::string("the file is shorter than it says");
        left_ = 0;
        return 0;
    }
    left_ -= got;
    return got;
}

}  // namespace tonvale::previews
