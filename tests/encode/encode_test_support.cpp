/*
 * Supplies the encoder tests with generated audio, WAV files, a progress recorder, an MP3 frame
 * parser and an mpg123 decode check. musicSamples produces interleaved 16-bit stereo values, and
 * writeWav puts a header from makeWavHeader in front of them. parseFrames walks MP3 bytes header
 * to header through parseHeader and marks frames that carry an "Info" or "Xing" tag.
 * decodeWithMpg123 runs the external decoder through the shell and counts the sample frames in the
 * WAV it writes.
 */
#include "encode_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/dynlib/dynamic_library.h"
#include "rip/wav_header.h"

using namespace tonvale::rip;

namespace fs = std::filesystem;

std::vector<int16_t> musicSamples(size_t values) {
    // A few chords of three partials each, changing every half second, with
    // quiet noise; a quarter second of digital silence every four seconds.
    static const double kChords[][3] = {
        {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}};
    std::vector<int16_t> out(values);
    uint32_t noise = 12345;
    const double twoPi = 6.283185307179586;
    for (size_t i = 0; i < values; ++i) {
        // Values are interleaved left/right, so two values share one frame at 44100 frames per
        // second.
        const size_t frame = i / 2;
        const double t = static_cast<double>(frame) / 44100.0;
        const size_t inBar = frame % (4 * 44100);
        // Each 4-second bar (176400 frames) is silent from frame 88200 to 99224, which is 2.0 s to
        // 2.25 s.
        if (inBar >= 2 * 44100 && inBar < 2 * 44100 + 11025) {
            out[i] = 0;
            continue;
        }
        // The chord changes every 22050 frames (half a second) and cycles through all three.
        const auto& chord = kChords[(frame / 22050) % 3];
        double v = 0;
        for (int k = 0; k < 3; ++k) {
            // Odd indices are the right channel, detuned by a factor of 1.003 so the channels
            // differ.
            v += std::sin(twoPi * chord[k] * (i % 2 == 0 ? 1.0 : 1.003) * t) / 3.0;
        }
        noise = noise * 1664525u + 1013904223u;
        // The noise term lies in [-0.02, 0.02), so |v| stays below 0.62 and 0.62 × 32000 = 19840
        // stays within int16.
        v = 0.6 * v + 0.02 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
        out[i] = static_cast<int16_t>(std::lround(v * 32000.0));
    }
    return out;
}

void writeWav(const std::string& path, size_t dataBytes) {
    const WavHeader header = makeWavHeader(static_cast<uint32_t>(dataBytes));
    // Rounds up so an odd byte count still has enough samples: 5001 bytes needs 2501 values (5002
    // bytes), and only 5001 bytes are written.
    const std::vector<int16_t> samples = musicSamples((dataBytes + 1) / 2);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(dataBytes));
    // The ASSERT returns from writeWav only; the calling test continues.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool ProgressRecorder::callback(uint32_t done, int32_t total, void* userData) {
    auto* self = static_cast<ProgressRecorder*>(userData);
    self->calls.emplace_back(done, total);
    // With cancelAt 2, the first call returns true (1 < 2) and the second returns false.
    return self->cancelAt == 0 || self->calls.size() < self->cancelAt;
}

namespace {

// Index 0 and 15 are refused in parseHeader, so the -1 entries are never read.
constexpr int kBitratesMpeg1[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                    112, 128, 160, 192, 224, 256, 320, -1};
constexpr int kBitratesMpeg2[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                    64, 80, 96, 112, 128, 144, 160, -1};
constexpr int kRatesMpeg1[4] = {44100, 48000, 32000, -1};

bool parseHeader(const uint8_t* h, Mp3Frame* f) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) {
        return false;
    }
    const int versionBits = (h[1] >> 3) & 3;
    const int layerBits = (h[1] >> 1) & 3;
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    // Rejects reserved version and layer codes, free-format and bad bitrates, and the reserved
    // rate index.
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateIndex == 3) {
        return false;
    }
    f->mpegVersion = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    // Layer bits 1 give layer 3.
    f->layer = 4 - layerBits;
    f->bitrate = f->mpegVersion == 1 ? kBitratesMpeg1[bitrateIndex] : kBitratesMpeg2[bitrateIndex];
    const int divisor = f->mpegVersion == 1 ? 1 : f->mpegVersion == 2 ? 2 : 4;
    // 44100 becomes 22050 for MPEG-2 and 11025 for MPEG-2.5.
    f->sampleRate = kRatesMpeg1[rateIndex] / divisor;
    // A protection bit of 0 means a 2-byte CRC follows the header.
    f->crc = (h[1] & 1) == 0;
    const int padding = (h[2] >> 1) & 1;
    f->privateBit = (h[2] & 1) != 0;
    f->mode = h[3] >> 6;
    f->copyright = ((h[3] >> 3) & 1) != 0;
    f->original = ((h[3] >> 2) & 1) != 0;
    f->emphasis = h[3] & 3;
    // Fields are filled before this check, but any layer other than 3 is reported as no frame.
    if (f->layer != 3) {
        return false;
    }
    const int coefficient = f->mpegVersion == 1 ? 144 : 72;
    // At 128 kbit/s and 44100 Hz on MPEG-1: 144 × 128000 / 44100 = 417 after truncation, or 418
    // with padding.
    f->length = static_cast<size_t>(coefficient * f->bitrate * 1000 / f->sampleRate + padding);
    return true;
}

}  // namespace

std::vector<Mp3Frame> parseFrames(const std::vector<uint8_t>& data, size_t* trailing) {
    std::vector<Mp3Frame> frames;
    size_t at = 0;
    while (at + 4 <= data.size()) {
        Mp3Frame f;
        // Stops at the first bad header or at a frame that would run past the end; those bytes
        // count as trailing.
        if (!parseHeader(&data[at], &f) || at + f.length > data.size()) {
            break;
        }
        f.offset = at;
        // The tag sits after the side information.
        const size_t sideInfo =
            f.mpegVersion == 1 ? (f.mode == 3 ? 17 : 32) : (f.mode == 3 ? 9 : 17);
        const size_t tagAt = at + 4 + (f.crc ? 2 : 0) + sideInfo;
        if (tagAt + 4 <= at + f.length) {
            const std::string word(reinterpret_cast<const char*>(&data[tagAt]), 4);
            if (word == "Info" || word == "Xing") {
                f.tag = word;
            }
        }
        frames.push_back(f);
        at += f.length;
    }
    *trailing = data.size() - at;
    return frames;
}

long long decodeWithMpg123(const std::string& mp3Path, std::string* message) {
    // Checks through the shell that mpg123 is on the PATH.
    if (std::system("command -v mpg123 >/dev/null 2>&1") != 0) {
        *message = "mpg123 is not installed (tools/install-deps.sh installs it)";
        return -1;
    }
    const std::string wavPath = mp3Path + ".decoded.wav";
    const std::string errPath = mp3Path + ".mpg123.txt";
    const std::string command =
        "mpg123 -q -w '" + wavPath + "' '" + mp3Path + "' 2>'" + errPath + "'";
    const int status = std::system(command.c_str());
    const std::vector<uint8_t> err = readFileBytes(errPath);
    // Any error output counts as a failure, even when the exit status is 0.
    if (status != 0 || !err.empty()) {
        *message = "mpg123 failed: " + std::string(err.begin(), err.end());
        return -1;
    }
    // Walk the RIFF chunks to the audio data.
    const std::vector<uint8_t> wav = readFileBytes(wavPath);
    // Skips the 12-byte RIFF/WAVE preamble.
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::string id(reinterpret_cast<const char*>(&wav[at]), 4);
        const uint32_t size = wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 |
                              static_cast<uint32_t>(wav[at + 7]) << 24;
        if (id == "data") {
            // Counts from the data chunk's payload to the end of the file at 4 bytes per 16-bit
            // stereo frame, not from the declared chunk size.
            return static_cast<long long>(wav.size() - at - 8) / 4;
        }
        // Chunks are padded to an even length.
        at += 8 + size + (size & 1);
    }
    *message = "mpg123 wrote no audio data";
    return -1;
}

std::string testProgramDirectory() {
    return executableDirectory();
}
