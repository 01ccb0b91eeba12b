/*
 * Gives the fuzz targets a private scratch folder and fills it with raw bytes or with
 * libsndfile-encoded audio built from one fixed sample pattern. The folder is made on first use
 * with mkdtemp and removed by an atexit handler. placeSheetFiles writes the sidecar files once per
 * process. readAroundTracks drives a CdDevice through its text, notes, table of contents and a few
 * short reads. Every writer calls scratchDir itself, so callers need no set order, and any failed
 * write goes to fail, which aborts.
 */
#include "fuzz_support.h"

#include <sndfile.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/cdrom/cd_device.h"

namespace fs = std::filesystem;

namespace fuzz {

namespace {

constexpr int kFrames = 4;
// 44100 / 75 = 588 stereo pairs per CD frame, so one frame is 588 * 2 channels * 2 bytes = 2352
// bytes.
constexpr int kSamplesPerFrame = 588;  // stereo samples in 1/75 s

void removeScratchDir() {
    std::error_code error;
    fs::remove_all(scratchDir(), error);
}

// A pattern that differs from frame to frame, so a read from the wrong place
// shows in a debugger.
std::vector<int16_t> audioSamples() {
    // 4 * 588 * 2 = 4704 values, which is four CD frames of audio.
    std::vector<int16_t> samples(kFrames * kSamplesPerFrame * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The result wraps modulo 65536 into int16_t: i = 0 gives -32768, and i = 1 gives -32731.
        samples[i] = static_cast<int16_t>(i * 37 % 65536 - 32768);
    }
    return samples;
}

void writeRaw(const std::string& name, const void* bytes, size_t size) {
    std::ofstream out(scratchDir() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out.flush()) {
        fail("cannot write " + name + " in the scratch folder");
    }
}

void writeSound(const std::string& name, int format, int rate) {
    const std::vector<int16_t> samples = audioSamples();
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format | SF_FORMAT_PCM_16;
    const std::string path = scratchDir() + "/" + name;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        fail("cannot write " + name + ": " + sf_strerror(nullptr));
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / 2);
    // The file is closed even after a short write, and either failure aborts.
    const bool written = sf_writef_short(file, samples.data(), frames) == frames;
    if (sf_close(file) != 0 || !written) {
        fail("cannot write " + name);
    }
}

}  // namespace

const std::string& scratchDir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tonvale-fuzz-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's real path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    // The handler is registered only after the folder exists, and it calls scratchDir again to get
    // the same cached path.
    static const bool removedAtExit = std::atexit(removeScratchDir) == 0;
    (void)removedAtExit;
    return dir;
}

std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    writeRaw(name, data, size);
    return scratchDir() + "/" + name;
}

void placeSheetFiles() {
    // The static runs the lambda once per process, so later inputs reuse the files already
    // written.
    static const bool placed = [] {
        const std::vector<int16_t> samples = audioSamples();
        writeRaw("tiny.bin", samples.data(), samples.size() * sizeof(int16_t));
        writeSound("a.wav", SF_FORMAT_WAV, 44100);
        writeSound("a.aiff", SF_FORMAT_AIFF, 44100);
        writeSound("a.flac", SF_FORMAT_FLAC, 44100);
        writeSound("y.wav", SF_FORMAT_WAV, 48000);
        const std::vector<uint8_t> sectors(2 * 2048, 0x5A);
        writeRaw("data.iso", sectors.data(), sectors.size());
        return true;
    }();
    (void)placed;
}

void readAroundTracks(CdDevice& disc) {
    std::vector<DeviceTrack> tracks;
    uint32_t leadOut = 0;
    (void)disc.discText();
    (void)disc.notes();
    if (!disc.tableOfContents(&tracks, &leadOut)) {
        return;
    }
    constexpr uint32_t kCount = 2;
    std::vector<uint8_t> frames(kCount * 2352);
    auto readAt = [&](uint32_t first) {
        // The device is only asked for frames before the lead-out.
        if (first < leadOut) {
            // Reads stop at the lead-out: with leadOut 10, readAt(9) asks for one frame instead of
            // two.
            const uint32_t count = leadOut - first < kCount ? leadOut - first : kCount;
            (void)disc.readFrames(first, count, frames.data());
        }
    };
    readAt(0);
    for (const DeviceTrack& track : tracks) {
        readAt(track.start);
    }
    // With a lead-out below 2 this falls back to frame 0; otherwise the last two frames end
    // exactly at the lead-out.
    readAt(leadOut >= kCount ? leadOut - kCount : 0);
}

std::vector<std::string> splitOnNul(const uint8_t* data, size_t size, size_t maxParts) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        // Once maxParts pieces exist, further NULs are kept as bytes: "a\0b\0c" with maxParts 2
        // gives "a" and "b\0c". An empty input still gives one empty piece.
        if (data[i] == 0 && parts.size() < maxParts) {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    return parts;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    // stderr is flushed first, since abort does not flush stdio buffers.
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
