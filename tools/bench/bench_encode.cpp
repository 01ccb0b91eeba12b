// Encodes a generated 5-minute music-like track at CBR 96, CBR 320 and
// VBR 96..320, once through Mp3Encoder (which loads liblame_enc.so) and once
// through libmp3lame called directly with the same settings: the same work
// with no layer in between. Prints x realtime (wall clock) for both and the
// ratio of their times, by wall clock and by CPU time (the CPU ratio is the
// steadier one on a busy machine). Usage: bench_encode [runs]
#include <lame/lame.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mp3_encoder.h"
#include "wav_header.h"

namespace {

constexpr int kSeconds = 300;

struct Setting {
    const char* name;
    int bitrate;
    bool variableRate;
    int maxRate;
};

void writeMusicWav(const std::string& path) {
    static const double kChords[][3] = {
        {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}};
    const size_t frames = static_cast<size_t>(kSeconds) * kSampleRate;
    std::vector<int16_t> pcm(frames * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = static_cast<double>(i / 2) / kSampleRate;
        const auto& chord = kChords[(i / 2 / 22050) % 3];
        double v = 0;
        for (double f : chord) {
            v += std::sin(6.283185307179586 * f * (i % 2 ? 1.003 : 1.0) * t) / 3.0;
        }
        noise = noise * 1664525u + 1013904223u;
        v = 0.6 * v + 0.02 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
        pcm[i] = static_cast<int16_t>(std::lround(v * 32000.0));
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    writeWavHeader(file, static_cast<uint32_t>(pcm.size() * 2));
    std::fwrite(pcm.data(), 2, pcm.size(), file);
    std::fclose(file);
}

void quiet(const char*, va_list) {}

// The floor: the encoder library's settings applied to libmp3lame directly,
// with the same block size, buffers, file I/O and tag write.
bool encodeDirect(const std::string& wavPath, const std::string& mp3Path, const Setting& s) {
    lame_t g = lame_init();
    lame_set_errorf(g, quiet);
    lame_set_msgf(g, quiet);
    lame_set_debugf(g, quiet);
    lame_set_num_channels(g, 2);
    lame_set_in_samplerate(g, kSampleRate);
    lame_set_out_samplerate(g, kSampleRate);
    lame_set_mode(g, JOINT_STEREO);
    if (s.variableRate) {
        lame_set_VBR(g, vbr_default);
        lame_set_VBR_q(g, 5);
        lame_set_VBR_min_bitrate_kbps(g, s.bitrate);
        lame_set_VBR_max_bitrate_kbps(g, s.maxRate);
        lame_set_VBR_hard_min(g, 1);
    } else {
        lame_set_VBR(g, vbr_off);
        lame_set_brate(g, s.bitrate);
    }
    lame_set_copyright(g, 1);
    lame_set_original(g, 1);
    lame_set_disable_reservoir(g, 1);
    lame_set_bWriteVbrTag(g, 1);
    if (lame_init_params(g) != 0) {
        lame_close(g);
        return false;
    }
    const int samples = lame_get_framesize(g) * 2;
    const int bufferSize = lame_get_framesize(g) * 5 / 4 + 7200;
    std::vector<int16_t> input(static_cast<size_t>(samples));
    std::vector<uint8_t> output(static_cast<size_t>(bufferSize));
    std::FILE* wav = std::fopen(wavPath.c_str(), "rb");
    std::FILE* mp3 = std::fopen(mp3Path.c_str(), "wb");
    bool ok = wav != nullptr && mp3 != nullptr && std::fseek(wav, kWavHeaderSize, SEEK_SET) == 0;
    size_t n = 0;
    while (ok && (n = std::fread(input.data(), 2, input.size(), wav)) > 0) {
        const int written = lame_encode_buffer_interleaved(g, input.data(), static_cast<int>(n / 2),
                                                           output.data(), bufferSize);
        ok = written >= 0 && std::fwrite(output.data(), 1, written, mp3) == size_t(written);
    }
    const int flushed = ok ? lame_encode_flush(g, output.data(), bufferSize) : -1;
    ok = ok && flushed >= 0 && std::fwrite(output.data(), 1, flushed, mp3) == size_t(flushed);
    std::vector<uint8_t> tag(lame_get_lametag_frame(g, nullptr, 0));
    lame_get_lametag_frame(g, tag.data(), tag.size());
    lame_close(g);
    if (wav != nullptr) {
        std::fclose(wav);
    }
    if (mp3 != nullptr) {
        ok = std::fclose(mp3) == 0 && ok;
    }
    if (ok && !tag.empty()) {
        std::FILE* file = std::fopen(mp3Path.c_str(), "rb+");
        ok = file != nullptr && std::fwrite(tag.data(), 1, tag.size(), file) == tag.size();
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    return ok;
}

bool keepGoing(uint32_t, int32_t, void*) {
    return true;
}

struct Timing {
    double wall = 1e30;
    double cpu = 1e30;
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `work` once and keeps the best wall-clock and CPU time seen so far.
template <typename Work>
void timeOnce(Timing* best, Work work) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    if (!work()) {
        std::fprintf(stderr, "encode failed\n");
        std::exit(1);
    }
    const double cpu = cpuSeconds() - cpuStart;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
    best->wall = std::min(best->wall, wall.count());
    best->cpu = std::min(best->cpu, cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string dir = (std::filesystem::temp_directory_path() / "tonvale-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string base = dir + "/track";
    writeMusicWav(base + ".wav");

    const Setting settings[] = {
        {"CBR 96", 96, false, 320}, {"CBR 320", 320, false, 320}, {"VBR 96..320", 96, true, 320}};
    std::printf("Encoding %d s of music-like audio, best of %d runs\n", kSeconds, reps);
    std::printf("%-12s %14s %14s %11s %11s\n", "setting", "Mp3Encoder", "libmp3lame", "wall ratio",
                "cpu ratio");
    const Mp3Encoder encoder;
    for (const Setting& s : settings) {
        EncodeParams params{keepGoing, nullptr, base, s.bitrate, s.variableRate ? 1 : 0,
                            s.maxRate, 1};
        // Alternating runs, best of each: other load on the machine hits both.
        Timing layered;
        Timing direct;
        for (int r = 0; r < reps; ++r) {
            timeOnce(&layered, [&] { return encoder.encode(params) == 0; });
            timeOnce(&direct, [&] { return encodeDirect(base + ".wav", base + "-direct.mp3", s); });
        }
        std::printf("%-12s %13.1fx %13.1fx %11.3f %11.3f\n", s.name, kSeconds / layered.wall,
                    kSeconds / direct.wall, layered.wall / direct.wall, layered.cpu / direct.cpu);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
