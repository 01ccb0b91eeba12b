// Writes disc images of synthetic, music-like audio for tests, the demo disc
// and benchmarks: BIN/CUE (`<name>.cue` and `<name>.bin` side by side), or
// the same disc as one Nero image (`<name>.nrg`).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DiscImagePlan {
    std::vector<double> trackSeconds;  // length of each track from its INDEX 01
    int firstTrackNumber = 1;
    // Silence stored in the image before every track but the first
    // (INDEX 00); it counts towards the preceding track's extent.
    double pregapSeconds = 0;
    bool dataTrackLast = false;  // the last track is a MODE1/2352 data track
    uint32_t seed = 1;
    // CD-Text of an NRG image, in ISO 8859-1: the disc's first, then one per
    // track (empty strings where there is none); none when both are empty.
    std::vector<std::string> cdTextTitles = {};
    std::vector<std::string> cdTextPerformers = {};
    // A gain on each audio track's music over time (track index from 0,
    // seconds from its INDEX 01), for tests that need quiet and loud
    // stretches; none leaves the music as generated.
    std::function<double(size_t track, double seconds)> level{};
};

// Where the tracks of an image lie, in frames from the start of the .bin.
struct DiscLayout {
    std::vector<uint32_t> trackStarts;  // INDEX 01 of each track
    std::vector<uint32_t> gapStarts;    // INDEX 00 (equal to the start without a gap)
    uint32_t leadOut = 0;               // frames in the image
};

constexpr uint32_t kDiscFramesPerSecond = 75;

// The layout the disc describes; empty trackStarts when the disc is invalid.
DiscLayout discImageLayout(const DiscImagePlan& disc, std::string* error = nullptr);

// Writes the image; `cuePath` must end in ".cue". On failure neither file
// remains and `error` says why.
bool writeDiscImage(const std::string& cuePath, const DiscImagePlan& disc,
                    std::string* error = nullptr);

// Writes the disc, frame for frame the bytes of the .bin writeDiscImage
// writes, as a Nero image of version 2 laid out as written at once: track
// 1's two-second pregap as silence, then the frames, so that the frame at
// offset n of the .bin lies at file frame n + 150. `nrgPath` must end in
// ".nrg"; on failure no file remains and `error` says why.
bool writeNrgImage(const std::string& nrgPath, const DiscImagePlan& disc,
                   std::string* error = nullptr);
