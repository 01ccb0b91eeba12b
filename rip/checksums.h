// The checksums that prove a track's rip, computed while the audio streams
// past: the CRC32 of every byte, and the AccurateRip v1 and v2 checksums that
// the database compares against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tonvale::rip {

// Where a track stands among the audio tracks of its disc. AccurateRip
// leaves out the first 2939 samples of the first audio track and the last
// 2940 of the last one; the only audio track of a disc loses both.
enum class TrackPlace { Middle, First, Last, Only };

// Samples (32-bit stereo words) AccurateRip leaves out at the disc's edges.
constexpr uint64_t kAccurateRipSkippedAtStart = 5 * 588 - 1;
constexpr uint64_t kAccurateRipSkippedAtEnd = 5 * 588;

// Fed the audio of one track in order, in chunks of any size (a chunk may end
// inside a sample). The AccurateRip checksums need the track's length up
// front to know where the last-track rule starts; bytes past that length
// count towards the CRC32 only. A track shorter than the skipped regions
// gives checksums over what remains, 0 when nothing does.
class TrackChecksums {
  public:
    TrackChecksums(uint64_t totalSamples, TrackPlace place);

    void add(const uint8_t* data, size_t size);

    // Each reflects the bytes added so far.
    uint32_t crc32() const { return crc_; }
    uint32_t accurateRipV1() const;
    uint32_t accurateRipV2() const;
    uint64_t bytesAdded() const { return bytesAdded_; }
    // Whether exactly the announced length has been added.
    bool complete() const { return bytesAdded_ == totalSamples_ * 4; }

  private:
    void addWords(const uint8_t* words, uint64_t count);

    uint64_t totalSamples_;
    uint64_t firstCounted_;  // sample numbers, from 1, that the checksums take in
    uint64_t lastCounted_;
    uint64_t nextSample_ = 1;
    uint64_t bytesAdded_ = 0;
    uint32_t crc_ = 0;
    // Sum of the 64-bit products mod 2^64, and the exact sum of their low
    // halves: together they give the sum of the high halves (for v2).
    uint64_t productSum_ = 0;
    uint64_t lowSum_ = 0;
    uint8_t partial_[4] = {};
    size_t partialSize_ = 0;
};

}  // namespace tonvale::rip
