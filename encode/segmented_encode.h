// Encoding one track in stretches ("segments") on several encoders at once:
// how a track is split, and the file each segment encode leaves for the join.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "encode_outcome.h"

namespace tonvale::encode {

// A stretch of a track's audio, in sample pairs from the start of the WAV's audio.
struct SegmentRange {
    uint64_t firstPair = 0;
    uint64_t endPair = 0;
};

// No segment is shorter than this (10 s at 44.1 kHz, in whole frames), so the
// overlap each segment encodes twice stays small beside it.
constexpr uint64_t kMinSegmentFrames = 383;

// `pairs` split into at most `count` stretches of about equal length whose
// boundaries lie on the MP3 frame grid, none shorter than kMinSegmentFrames;
// one stretch when the track is too short.
std::vector<SegmentRange> planSegments(uint64_t pairs, int count);
// The same for the WAV at `wavPath` (the 44-byte header of ours); none when
// it cannot be sized or is too large to encode, which its encode then tells.
std::vector<SegmentRange> planWavSegments(const std::string& wavPath, int count);

// Of the segments' outcomes, in order, the one that tells the track's: the
// first failure, else the first cancel; null when every one was encoded.
const EncodeOutcome* segmentsProblem(const std::vector<EncodeOutcome>& outcomes);

// What one segment encode leaves for the join: the frames that belong to its
// range and the library's Info frame of the segment's own stream, which the
// join takes as the model of the whole track's.
struct SegmentData {
    SegmentRange range;
    uint64_t trackPairs = 0;     // the whole WAV's
    std::vector<uint8_t> info;   // empty when the library writes none
    std::vector<uint8_t> audio;  // whole frames
    std::vector<uint32_t> frameLengths;
};

// Where segment `index` (from 0) of the encode of `basePath` + ".wav" is
// kept until the join: beside the track's files, under a name no finished
// file has.
std::string segmentFilePath(const std::string& basePath, size_t index);

// Writes `segment` to `path` whole or not at all. False, with `problem`, on failure.
bool writeSegmentFile(const std::string& path, const SegmentData& segment, std::string* problem);

// Reads and checks a segment file: its frames all parse, its counts and
// checksum match. False, with `problem`, for a missing or damaged file.
bool readSegmentFile(const std::string& path, SegmentData* segment, std::string* problem);

}  // namespace tonvale::encode
