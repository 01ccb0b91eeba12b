#include "checksums.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

static_assert(std::endian::native == std::endian::little,
              "the AccurateRip sums read samples as native 32-bit words");

namespace {

// The multiplier is a 32-bit sample number; no CD track comes near that.
constexpr uint64_t kLastMultiplier = std::numeric_limits<uint32_t>::max();

}  // namespace

TrackChecksums::TrackChecksums(uint64_t totalSamples, TrackPlace place)
    : totalSamples_(totalSamples), crc_(libdeflate_crc32(0, nullptr, 0)) {
    const bool first = place == TrackPlace::First || place == TrackPlace::Only;
    const bool last = place == TrackPlace::Last || place == TrackPlace::Only;
    firstCounted_ = first ? kAccurateRipSkippedAtStart + 1 : 1;
    if (!last) {
        lastCounted_ = totalSamples;
    } else if (totalSamples > kAccurateRipSkippedAtEnd) {
        lastCounted_ = totalSamples - kAccurateRipSkippedAtEnd;
    } else {
        lastCounted_ = 0;
    }
    lastCounted_ = std::min(lastCounted_, kLastMultiplier);
}

void TrackChecksums::add(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    bytesAdded_ += size;
    // libdeflate's CRC32 is zlib's, several times faster where the processor
    // multiplies without carry (PCLMULQDQ): a rip sums every byte it writes.
    crc_ = libdeflate_crc32(crc_, data, size);

    if (partialSize_ > 0) {
        const size_t take = std::min(size, 4 - partialSize_);
        std::memcpy(partial_ + partialSize_, data, take);
        partialSize_ += take;
        data += take;
        size -= take;
        if (partialSize_ < 4) {
            return;
        }
        addWords(partial_, 1);
        partialSize_ = 0;
    }
    const uint64_t words = size / 4;
    addWords(data, words);
    partialSize_ = size % 4;
    std::memcpy(partial_, data + words * 4, partialSize_);
}

// Sums w × m over the counted samples among `count` words that start at
// sample number nextSample_.
void TrackChecksums::addWords(const uint8_t* words, uint64_t count) {
    const uint64_t first = nextSample_;
    const uint64_t end = first + count;  // one past the last sample number
    nextSample_ = end;
    const uint64_t from = std::max(first, firstCounted_);
    const uint64_t to = std::min(end, lastCounted_ + 1);
    if (from >= to) {
        return;
    }
    const uint8_t* at = words + (from - first) * 4;
    const size_t n = static_cast<size_t>(to - from);
    const uint32_t m0 = static_cast<uint32_t>(from);
    uint64_t productSum = 0;
    uint64_t lowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t w;
        std::memcpy(&w, at + 4 * i, 4);
        const uint64_t p = uint64_t{w} * static_cast<uint32_t>(m0 + i);
        productSum += p;
        lowSum += static_cast<uint32_t>(p);
    }
    productSum_ += productSum;
    lowSum_ += lowSum;
}

uint32_t TrackChecksums::accurateRipV1() const {
    return static_cast<uint32_t>(lowSum_);
}

uint32_t TrackChecksums::accurateRipV2() const {
    // productSum_ = lowSum_ + 2^32 × (sum of high halves), mod 2^64.
    const uint32_t highSum = static_cast<uint32_t>((productSum_ - lowSum_) >> 32);
    return static_cast<uint32_t>(lowSum_) + highSum;
}
