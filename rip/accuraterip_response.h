// The AccurateRip database's answer for one disc (the dBAR-….bin file) and
// what it says about the tracks ripped: one block per pressing, each with a
// checksum and a confidence per track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc_ids.h"

namespace tonvale::rip {

struct AccurateRipEntry {
    uint8_t confidence = 0;  // 0: no data for the track
    uint32_t checksum = 0;   // v1 or v2; the file does not say which
    uint32_t frame450Checksum = 0;
};

struct AccurateRipPressing {
    AccurateRipIds ids;  // audioTracks is the block's track count
    std::vector<AccurateRipEntry> tracks;
};

// Reads the blocks of a response file. False, with `error` saying why, for
// an empty, truncated or malformed file; `pressings` is then left empty.
bool parseAccurateRipResponse(const uint8_t* data, size_t size,
                              std::vector<AccurateRipPressing>* pressings,
                              std::string* error = nullptr);

// The checksums of one ripped audio track.
struct RippedTrackSums {
    uint32_t v1 = 0;
    uint32_t v2 = 0;
};

struct TrackVerdict {
    enum class Result { Accurate, NotInDatabase, Mismatch };
    Result result = Result::NotInDatabase;
    int confidence = 0;  // of the most trusted pressing that matches
    bool matchedV2 = false;

    // "accurately ripped (confidence 12)", "not in database", "mismatch"
    std::string describe() const;
};

// Judges audio track i (from 0) by sums[i] against the pressings whose ids
// are the disc's. A track is accurately ripped when its v1 or v2 sum equals
// a pressing's checksum with a nonzero confidence; it is not in the database
// when no such pressing has data for it.
std::vector<TrackVerdict> verifyAccurateRip(const std::vector<AccurateRipPressing>& pressings,
                                            const AccurateRipIds& disc,
                                            const std::vector<RippedTrackSums>& sums);

// The v1 and v2 checksums judged apart, as the log and the batch mode report
// them: each as if it were the only checksum of the track.
struct TrackVerdicts {
    TrackVerdict v1;
    TrackVerdict v2;
};
std::vector<TrackVerdicts> verifyAccurateRipEach(const std::vector<AccurateRipPressing>& pressings,
                                                 const AccurateRipIds& disc,
                                                 const std::vector<RippedTrackSums>& sums);

}  // namespace tonvale::rip
