// Encodes a generated 5-minute music-like track at CBR 96, CBR 320 and
// VBR 96..320, once through Mp3Encoder (which loads liblame_enc.so) and once
// through libmp3lame called directly with the same settings: the same work
// with no layer in between. The two take turns, each going first in every
// other round, so that neither always meets a warm cache or a quiet moment.
// Prints x realtime (wall clock, best run) for both and the ratio of their
// times, best and median, by wall clock and by CPU time (the CPU ratio is
// the steadier one on a busy machine). Usage: bench_encode [rounds]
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encode/mp3_encoder.h"
#include "rip/wav_header.h"

using namespace tonvale::encode;
using namespace tonvale::rip;
using namespace tonvale::common;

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

std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool keepGoing(uint32_t, int32_t, void*) {
    return true;
}

struct Timing {
    std::vector<double> wall;
    std::vector<double> cpu;
};

double best(std::vector<double> values) {
    return *std::min_element(values.begin(), values.end());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `work` once and keeps its wall-clock and CPU time.
template <typename Work>
void timeOnce(Timing* timing, Work work) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    if (!work()) {
        std::fprintf(stderr, "encode failed\n");
        std::exit(1);
    }
    const double cpu = cpuSeconds() - cpuStart;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
    timing->wall.push_back(wall.count());
    timing->cpu.push_back(cpu);
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    std::string dir = (std::filesystem::temp_directory_path() / "tonvale-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string base = dir + "/track";
    writeMusicWav(base + ".wav");

    const Setting settings[] = {
        {"CBR 96", 96, false, 320}, {"CBR 320", 320, false, 320}, {"VBR 96..320", 96, true, 320}};
    std::printf("Encoding %d s of music-like audio, %d rounds, each side first in turn\n", kSeconds,
                reps);
    std::printf("%-12s %12s %12s %21s %21s\n", "setting", "Mp3Encoder", "libmp3lame",
                "wall ratio best/med", "cpu ratio best/med");
    const Mp3Encoder encoder;
    for (const Setting& s : settings) {
        EncodeParams params{keepGoing, nullptr, base, s.bitrate, s.variableRate ? 1 : 0,
                            s.maxRate, 1};
        // Alternating runs: other load on the machine hits both.
        Timing layered;
        Timing direct;
        const auto runLayered = [&] {
            timeOnce(&layered, [&] { return encoder.encode(params) == 0; });
        };
        const auto runDirect = [&] {
            timeOnce(&direct, [&] { return encodeDirect(base + ".wav", base + "-direct.mp3", s); });
        };
        for (int r = 0; r < reps; ++r) {
            if (r % 2 == 0) {
                runLayered();
                runDirect();
            } else {
                runDirect();
                runLayered();
            }
        }
        // The same settings give the same file: the same work was timed.
        const bool same = fileBytes(base + ".mp3") == fileBytes(base + "-direct.mp3");
        std::printf("%-12s %11.1fx %11.1fx %10.3f / %-8.3f %10.3f / %-8.3f %s\n", s.name,
                    kSeconds / best(layered.wall), kSeconds / best(direct.wall),
                    best(layered.wall) / best(direct.wall),
                    median(layered.wall) / median(direct.wall),
                    best(layered.cpu) / best(direct.cpu), median(layered.cpu) / median(direct.cpu),
                    same ? "same MP3" : "MP3 files differ");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
