/*
 * Helpers the worker tests share: existence and size checks for files, a writer for small WAV
 * files of known audio, and filters that cut one worker's recorded messages down to its status
 * sequence or to the progress run after one status message.
 */
#include "pipeline_test_support.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "rip/wav_header.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace fs = std::filesystem;

bool fileExists(const std::string& path) {
    return fs::exists(path);
}

uintmax_t fileSize(const std::string& path) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    // A missing or unreadable file reads as size 0, so a size check also fails when the file was
    // never written.
    return error ? 0 : size;
}

void writeTestWav(const std::string& path, double seconds) {
    // Frames are whole stereo sample pairs: 0.1 seconds gives seconds × kSampleRate frames,
    // truncated, and twice as many int16 samples.
    const auto frames = static_cast<uint32_t>(seconds * kSampleRate);
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        // Peaks add up to at most 10000, so the value always fits an int16.
        const double value =
            6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 277 * t);
        samples[2 * i] = static_cast<int16_t>(value);
        // The right channel is the left one negated, so the two channels differ.
        samples[2 * i + 1] = static_cast<int16_t>(-value);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        // If the file cannot be opened, nothing is written and no error is reported.
        return;
    }
    // The header takes the data size in bytes, which is two bytes per int16 sample.
    writeWavHeader(file, static_cast<uint32_t>(samples.size() * 2));
    std::fwrite(samples.data(), 2, samples.size(), file);
    std::fclose(file);
}

std::vector<Posted> statusOnly(const std::vector<Posted>& messages, uint32_t statusMessage) {
    std::vector<Posted> out;
    for (const Posted& p : messages) {
        if (p.message == statusMessage) {
            out.push_back(p);
        }
    }
    return out;
}

std::vector<Posted> progressAfter(const std::vector<Posted>& messages, const Posted& from,
                                  uint32_t progressMessage) {
    std::vector<Posted> out;
    bool inside = false;
    for (const Posted& p : messages) {
        if (inside) {
            // The run stops at the first message that is not progress, whatever its number; a
            // `from` that never appears gives an empty result.
            if (p.message != progressMessage) {
                break;
            }
            out.push_back(p);
        } else if (p == from) {
            inside = true;
        }
    }
    return out;
}
