// Throughput of the track checksums as the rip thread computes them: 26
// frames at a time over an 80-minute disc's worth of audio held in memory.
// Prints MB/s for zlib's and libdeflate's CRC32 alone and for TrackChecksums
// (CRC32 through libdeflate and both AccurateRip sums).
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/audio_format.h"
#include "rip/cd_drive.h"
#include "rip/checksums.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

// Seconds on the steady clock as a double; only the difference between two calls means anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename Run>
double bestMegabytesPerSecond(size_t bytes, int rounds, Run run) {
    // Keeps the fastest of the rounds, so a round slowed by a cold cache or the scheduler does not
    // lower the figure.
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        const double start = now();
        run();
        best = std::max(best, bytes / 1e6 / (now() - start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 80;
    const size_t frames = static_cast<size_t>(minutes * 60 * kCdFramesPerSecond);
    std::vector<uint8_t> audio(frames * kBytesPerCdFrame);
    // A linear congruential generator fills the buffer with the top byte of each state, so the
    // checksums see varied data rather than constant bytes.
    uint32_t x = 1;
    for (uint8_t& b : audio) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    // Each pass feeds the data in read-sized chunks; the last chunk may be shorter, hence the
    // std::min in every loop.
    const size_t chunk = size_t{kFramesPerRead} * kBytesPerCdFrame;
    // Writing each result to a volatile keeps the compiler from discarding the checksum loops as
    // unused work.
    volatile uint32_t sink = 0;

    const double crcOnly = bestMegabytesPerSecond(audio.size(), 3, [&] {
        // zlib's starting value comes from calling crc32 with no data, while libdeflate's loop
        // below starts from 0.
        uLong crc = crc32(0, nullptr, 0);
        for (size_t at = 0; at < audio.size(); at += chunk) {
            crc = crc32(crc, audio.data() + at,
                        static_cast<uInt>(std::min(chunk, audio.size() - at)));
        }
        sink = static_cast<uint32_t>(crc);
    });
    const double deflateCrc = bestMegabytesPerSecond(audio.size(), 3, [&] {
        uint32_t crc = 0;
        for (size_t at = 0; at < audio.size(); at += chunk) {
            crc = libdeflate_crc32(crc, audio.data() + at, std::min(chunk, audio.size() - at));
        }
        sink = crc;
    });
    const double all = bestMegabytesPerSecond(audio.size(), 3, [&] {
        TrackChecksums sums(audio.size() / 4, TrackPlace::Only);
        for (size_t at = 0; at < audio.size(); at += chunk) {
            sums.add(audio.data() + at, std::min(chunk, audio.size() - at));
        }
        // XOR-ing the three sums makes every one of them a used result.
        sink = sums.crc32() ^ sums.accurateRipV1() ^ sums.accurateRipV2();
    });
    (void)sink;
    std::printf("audio: %.0f MB in chunks of %zu bytes\n", audio.size() / 1e6, chunk);
    std::printf("zlib crc32 alone:            %8.0f MB/s\n", crcOnly);
    std::printf("libdeflate crc32 alone:      %8.0f MB/s\n", deflateCrc);
    std::printf("TrackChecksums (crc+v1+v2):  %8.0f MB/s\n", all);
    // Scales the one-speed byte rate by 52, for comparison with the throughputs above.
    std::printf("a 52x drive reads about %.1f MB/s\n", 52 * kBytesPerSecond / 1e6);
    return 0;
}
