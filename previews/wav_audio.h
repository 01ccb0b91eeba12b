// Reading back the WAV files the rip writes (the 44-byte header of
// wav_header.h), for the steps that measure or rework a ripped track.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tonvale::previews {

class WavAudioReader {
  public:
    // Opens `path`; false, with `problem` saying why, when it cannot be read
    // or is not a WAV file of ours.
    bool open(const std::string& path);
    // The audio the header declares, in stereo sample pairs. Bytes past it
    // (a sample's last read runs on) are not audio.
    uint64_t pairs() const { return pairs_; }
    // Reads up to `maxPairs` pairs into `out` (2 values each); the number
    // read, 0 at the end or on a read error (then `problem` says so).
    size_t read(int16_t* out, size_t maxPairs);
    const std::string& problem() const { return problem_; }

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t pairs_ = 0;
    uint64_t left_ = 0;
    std::string problem_;
};

// Blocks of audio read in one go: about a second and a half.
constexpr size_t kWavBlockPairs = 65536;

}  // namespace tonvale::previews
