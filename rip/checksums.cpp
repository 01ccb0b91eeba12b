#include "checksums.h"

#include <libdeflate.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace tonvale::rip {

static_assert(std::endian::native == std::endian::little,
              "the AccurateRip sums read samples as native 32-bit words");

namespace {

// The multiplier is a 32-bit sample number; no CD track comes near that.
constexpr uint64_t kLastMultiplier = std::numeric_limits<uint32_t>::max();

// Sums of w × m, mod 2^64, and of the products' low halves.
struct ProductSums {
    uint64_t products = 0;
    uint64_t lows = 0;
};

// Adds the products of `count` words with the multipliers m0, m0 + 1, ...
void addProductsPlain(const uint8_t* words, size_t count, uint32_t m0, ProductSums& sums) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t w;
        std::memcpy(&w, words + 4 * i, 4);
        const uint64_t p = uint64_t{w} * static_cast<uint32_t>(m0 + i);
        sums.products += p;
        sums.lows += static_cast<uint32_t>(p);
    }
}

#if defined(__x86_64__)
// The same eight words at a time, the even and the odd words of each load
// multiplied in 64-bit lanes: several times faster than the plain loop, which
// the compiler does not vectorise, and the checksum thread sums every sample
// a rip writes. The multipliers stay below 2^32, so their low halves suffice.
__attribute__((target("avx2"))) void addProductsAvx2(const uint8_t* words, size_t count,
                                                     uint32_t m0, ProductSums& sums) {
    const __m256i lowHalf = _mm256_set1_epi64x(0xFFFFFFFF);
    const __m256i step = _mm256_set1_epi64x(8);
    const long long m = m0;
    __m256i evenM = _mm256_setr_epi64x(m, m + 2, m + 4, m + 6);
    __m256i oddM = _mm256_add_epi64(evenM, _mm256_set1_epi64x(1));
    __m256i products = _mm256_setzero_si256();
    __m256i lows = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 4 * i));
        const __m256i even = _mm256_mul_epu32(w, evenM);
        const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(w, 32), oddM);
        products = _mm256_add_epi64(products, _mm256_add_epi64(even, odd));
        lows = _mm256_add_epi64(lows, _mm256_add_epi64(_mm256_and_si256(even, lowHalf),
                                                       _mm256_and_si256(odd, lowHalf)));
        evenM = _mm256_add_epi64(evenM, step);
        oddM = _mm256_add_epi64(oddM, step);
    }
    uint64_t lanes[2][4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[0]), products);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[1]), lows);
    for (int lane = 0; lane < 4; ++lane) {
        sums.products += lanes[0][lane];
        sums.lows += lanes[1][lane];
    }
    addProductsPlain(words + 4 * i, count - i, static_cast<uint32_t>(m0 + i), sums);
}
#endif

void addProducts(const uint8_t* words, size_t count, uint32_t m0, ProductSums& sums) {
#if defined(__x86_64__)
    static const bool haveAvx2 = __builtin_cpu_supports("avx2");
    if (haveAvx2) {
        addProductsAvx2(words, count, m0, sums);
        return;
    }
#endif
    addProductsPlain(words, count, m0, sums);
}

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
    ProductSums sums;
    addProducts(words + (from - first) * 4, static_cast<size_t>(to - from),
                static_cast<uint32_t>(from), sums);
    productSum_ += sums.products;
    lowSum_ += sums.lows;
}

uint32_t TrackChecksums::accurateRipV1() const {
    return static_cast<uint32_t>(lowSum_);
}

uint32_t TrackChecksums::accurateRipV2() const {
    // productSum_ = lowSum_ + 2^32 × (sum of high halves), mod 2^64.
    const uint32_t highSum = static_cast<uint32_t>((productSum_ - lowSum_) >> 32);
    return static_cast<uint32_t>(lowSum_) + highSum;
}

}  // namespace tonvale::rip
