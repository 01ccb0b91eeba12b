// Finding a drive's read offset: the disc's audio read with a margin on each
// side of its tracks, and the AccurateRip checksum of every track taken at
// every candidate offset, until one agrees with the database's response.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accuraterip_response.h"
#include "cd_drive.h"
#include "checksums.h"

namespace tonvale::rip {

// Drives known to the database have read offsets within ±2940 samples (five
// frames); the search goes a little further.
constexpr int kMaxReadOffsetSearched = 3000;

// The AccurateRip v1 checksum of one track at every offset in
// [-maxOffset, maxOffset], index i for offset i - maxOffset. `words` holds
// the audio as 32-bit stereo words (left in the low half) such that the
// track's sample k read at offset o is words[maxOffset + k + o]: the track
// with maxOffset words of margin on each side, `trackSamples` + 2 ×
// maxOffset words in all. The first offset's sum is computed whole; each
// next one is derived from the last in constant time.
std::vector<uint32_t> slidingAccurateRipV1(const std::vector<uint32_t>& words,
                                           uint64_t trackSamples, TrackPlace place, int maxOffset);

// The same track's v1 and v2 sums at one offset, computed whole.
RippedTrackSums accurateRipSumsAt(const std::vector<uint32_t>& words, uint64_t trackSamples,
                                  TrackPlace place, int maxOffset, int offset);

struct OffsetSearch {
    bool found = false;
    int offset = 0;              // as --offset takes it
    int tracksAgreeing = 0;      // tracks whose v1 sum at `offset` is in the response
    int tracksTried = 0;         // tracks the response has checksums for, read and tried
    bool confirmedByV2 = false;  // a track's v2 sum at `offset` is in the response too
    std::string problem;         // why nothing could be tried (a read failed, no data)
};

// Reads the audio tracks of the open disc that the response has checksums
// for (at most `maxTracks` of them) and finds the offset at which the most
// of them agree with the response, the one nearest 0 among equals. Frames
// outside the disc read as silence, as a rip takes them. `stop` is asked
// between reads; a stop ends the search with a problem.
OffsetSearch findReadOffset(const CdromApi& api, const CdDrive& drive,
                            const std::vector<AccurateRipPressing>& pressings,
                            int maxOffset = kMaxReadOffsetSearched, int maxTracks = 4,
                            const std::function<bool()>& stop = nullptr);

// "+667", "-30", "0".
std::string signedOffsetText(int offset);

}  // namespace tonvale::rip
