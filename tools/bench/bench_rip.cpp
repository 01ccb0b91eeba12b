// bench_rip [IMAGE.cue]
// Rips every track of a disc image whole through CdDrive and the CD-access
// library, without and with the track checksums (each track both ways in
// turn), and reads the image's .bin sequentially in the same run, 26 frames
// per read. Prints the throughputs and their ratios, and the CPU time of the
// ripping thread and of the whole process. Without an image, a 12-track,
// 60-minute one is generated in a temporary folder.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "rip/cd_drive.h"
#include "rip/wav_header.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread, or of the whole process.
double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

struct Measure {
    double seconds = 0;
    uint64_t bytes = 0;
    double ripThreadCpu = 0;  // the thread that reads and writes
    double processCpu = 0;    // with the checksum thread's
    double megabytesPerSecond() const { return bytes / 1e6 / seconds; }
    double timesRealtime() const { return bytes / double{kBytesPerSecond} / seconds; }
};

// Reads the whole file in reads of one chunk, as the extraction does; with
// `copyTo`, also writes each chunk to that file, one write per chunk.
Measure plainRead(const std::string& path, const std::string& copyTo = {}) {
    Measure m;
    std::vector<uint8_t> buffer(kFramesPerRead * kBytesPerCdFrame);
    const Clock::time_point start = Clock::now();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::FILE* copy = copyTo.empty() ? nullptr : std::fopen(copyTo.c_str(), "wb");
    if (file == nullptr || (!copyTo.empty() && copy == nullptr)) {
        return m;
    }
    if (copy != nullptr) {
        std::setvbuf(copy, nullptr, _IONBF, 0);
    }
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        m.bytes += n;
        if (copy != nullptr && std::fwrite(buffer.data(), 1, n, copy) != n) {
            m.bytes = 0;
            break;
        }
    }
    std::fclose(file);
    if (copy != nullptr) {
        std::fclose(copy);
    }
    m.seconds = secondsSince(start);
    if (!copyTo.empty()) {
        fs::remove(copyTo);
    }
    return m;
}

// Rips one track to a WAV file in `outDir`, adding to `m`; asking for the
// outcome asks for the checksums. The file is deleted after it is done,
// outside the measured time, so that a 60-minute disc needs little space.
bool ripOne(CdDrive& drive, int index, const fs::path& outDir, bool withChecksums, Measure* m) {
    RipParams params;
    params.basePath = (outDir / ("track" + std::to_string(index + 1))).string();
    params.trackIndex = index;
    RipOutcome outcome;
    params.outcome = withChecksums ? &outcome : nullptr;
    const Clock::time_point start = Clock::now();
    const double threadStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const int result = drive.ripTrack(params);
    m->seconds += secondsSince(start);
    m->ripThreadCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    m->processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    if (result != 0 || (withChecksums && !outcome.checksums)) {
        std::fprintf(stderr, "bench_rip: track %d failed\n", index + 1);
        return false;
    }
    const std::string wav = params.basePath + ".wav";
    m->bytes += fs::file_size(wav) - kWavHeaderSize;
    fs::remove(wav);
    return true;
}

// Rips every track twice, without and with checksums, the order changing
// from track to track, so that both meet the same moments of the machine's
// load. Opening the drive counts for both.
bool ripAll(const fs::path& outDir, Measure* plain, Measure* summed) {
    CdDrive drive;
    const Clock::time_point start = Clock::now();
    const int tracks = drive.open();
    if (tracks < 1) {
        std::fprintf(stderr, "bench_rip: cannot open the image (%d)\n", tracks);
        return false;
    }
    plain->seconds = summed->seconds = secondsSince(start);
    bool ok = true;
    for (int i = 0; i < tracks && ok; ++i) {
        for (const bool withChecksums : {i % 2 == 1, i % 2 == 0}) {
            ok = ok && ripOne(drive, i, outDir, withChecksums, withChecksums ? summed : plain);
        }
    }
    drive.close();
    return ok;
}

// Of several runs, the fastest: the others were slowed by the machine.
void keepBest(Measure* best, const Measure& run) {
    if (best->bytes == 0 || run.seconds < best->seconds) {
        *best = run;
    }
}

void print(const char* what, const Measure& m) {
    std::printf("%-22s %8.1f MB in %6.3f s  %8.1f MB/s  %8.1f x realtime\n", what, m.bytes / 1e6,
                m.seconds, m.megabytesPerSecond(), m.timesRealtime());
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work =
        fs::temp_directory_path() / ("tonvale-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(work);
    std::string cue;
    if (argc > 1) {
        cue = argv[1];
    } else {
        DiscImagePlan disc;
        disc.trackSeconds.assign(12, 300.0);
        cue = (work / "bench.cue").string();
        const Clock::time_point start = Clock::now();
        std::string error;
        if (!writeDiscImage(cue, disc, &error)) {
            std::fprintf(stderr, "bench_rip: %s\n", error.c_str());
            fs::remove_all(work);
            return 1;
        }
        std::printf("generated a 12-track, 60-minute image in %.2f s\n", secondsSince(start));
    }
    const std::string bin = fs::path(cue).replace_extension(".bin").string();
    AddCDDevice(cue.c_str());

    constexpr int kRuns = 5;
    plainRead(bin);  // every measurement starts from a warm page cache
    Measure read, copy, rip, ripSummed;
    std::string ratios;
    for (int run = 0; run < kRuns; ++run) {
        keepBest(&read, plainRead(bin));
        keepBest(&copy, plainRead(bin, (work / "copy.bin").string()));
        Measure plain, summed;
        if (!ripAll(work, &plain, &summed)) {
            fs::remove_all(work);
            return 1;
        }
        keepBest(&rip, plain);
        keepBest(&ripSummed, summed);
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, " %.3f", summed.seconds / plain.seconds);
        ratios += ratio;
    }
    fs::remove_all(work);
    if (read.bytes == 0 || copy.bytes == 0) {
        std::fprintf(stderr, "bench_rip: cannot read %s\n", bin.c_str());
        return 1;
    }
    std::printf("best of %d runs, 61152-byte reads\n", kRuns);
    print("plain read of the .bin", read);
    print("plain copy of the .bin", copy);
    print("extraction to WAV", rip);
    print("  with checksums", ripSummed);
    std::printf("extraction / plain read: %.2f\n",
                rip.megabytesPerSecond() / read.megabytesPerSecond());
    std::printf("extraction / plain copy: %.2f\n",
                rip.megabytesPerSecond() / copy.megabytesPerSecond());
    std::printf("CPU time of the ripping thread  without %.3f s, with %.3f s\n", rip.ripThreadCpu,
                ripSummed.ripThreadCpu);
    std::printf("CPU time of the whole process   without %.3f s, with %.3f s\n", rip.processCpu,
                ripSummed.processCpu);
    std::printf("time with checksums / without, each run:%s\n", ratios.c_str());
    std::printf("time with checksums / without, best of each: %.3f (target <= 1.10)\n",
                ripSummed.seconds / rip.seconds);
    return 0;
}
