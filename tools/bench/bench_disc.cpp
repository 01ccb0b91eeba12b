// The whole-disc benchmark's own measurements, called by bench_disc.sh and
// bench_share.sh:
//   disc_bench floor IMAGE.cue DIR [--sample N --fade N] [--bitrate N] [--jobs N]
//     the floor of the design on that disc: the first track ripped alone,
//     then every track encoded through the encoder library: one after
//     another (the single-encoder floor), or with --jobs N after every track
//     is ripped, on N threads each taking the longest track still waiting;
//   disc_bench drive IMAGE.cue DIR [--speed X] [--read-alone] [--jobs N]
//     the Coordinator over the disc read through a simulated drive of X times
//     realtime (default 8), whole tracks at CBR 128, N encoders (default one
//     per core, as the batch mode), and how long the run went on after its
//     last read; with --read-alone also the same slowed reads without any
//     encoding;
//   disc_bench ui IMAGE.cue DIR [--jobs N] [--nice N]
//     the Coordinator as the window drives it (default one encoder, workers
//     10 steps nicer), its thread also waking every 10 ms as an event loop
//     with a timer would: how late it wakes tells how the window would
//     respond, and the workers' processor time how much share they got.
// The workers run at this program's priority unless --nice says otherwise.
// Prints one "key value" line per figure, in seconds and KiB.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/coordination/message_queue.h"
#include "bench_run.h"
#include "platform/cdrom/cdrom.h"

using namespace tonvale::coordination;
using namespace tonvale::pipeline;
using namespace tonvale::rip;

namespace fs = std::filesystem;

namespace {

constexpr double kRealtimeFramesPerSecond = 75.0;

int usage() {
    std::fprintf(
        stderr,
        "usage: disc_bench floor IMAGE.cue DIR [--sample N --fade N] [--bitrate N] [--jobs N]\n"
        "       disc_bench drive IMAGE.cue DIR [--speed X] [--read-alone] [--jobs N]\n"
        "       disc_bench ui IMAGE.cue DIR [--jobs N] [--nice N]\n");
    return 2;
}

struct Options {
    bool fullTrack = true;
    int sample = 30;
    int fade = 5;
    int bitrate = 128;
    double speed = 8.0;
    bool readAlone = false;
    int jobs = -1;  // -1: the mode's own default
    int nice = -1;
};

bool parse(int argc, char** argv, Options* options) {
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--sample" && hasValue) {
            options->fullTrack = false;
            options->sample = std::atoi(argv[++i]);
        } else if (arg == "--fade" && hasValue) {
            options->fade = std::atoi(argv[++i]);
        } else if (arg == "--bitrate" && hasValue) {
            options->bitrate = std::atoi(argv[++i]);
        } else if (arg == "--speed" && hasValue) {
            options->speed = std::atof(argv[++i]);
        } else if (arg == "--read-alone") {
            options->readAlone = true;
        } else if (arg == "--jobs" && hasValue) {
            options->jobs = std::atoi(argv[++i]);
        } else if (arg == "--nice" && hasValue) {
            options->nice = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return options->sample > 0 && options->fade >= 0 && options->bitrate > 0 && options->speed > 0;
}

// The disc's audio frames, from its table of contents.
uint32_t discFrames(int* tracks) {
    CdDrive drive;
    *tracks = drive.open();
    uint32_t frames = 0;
    for (int i = 0; i < *tracks; ++i) {
        uint32_t start = 0, count = 0;
        if (drive.trackExtent(i, &start, &count)) {
            frames += count;
        }
    }
    drive.close();
    return frames;
}

// Every track ripped whole through `api`, nothing encoded; the WAV files
// are removed afterwards.
double ripAllAlone(const CdromApi& api, const std::string& dir, int tracks) {
    CdDrive drive(api);
    drive.open();
    const double start = bench::nowSeconds();
    for (int i = 0; i < tracks; ++i) {
        RipParams params;
        params.basePath = dir + "/R" + std::to_string(i + 1);
        params.trackIndex = i;
        drive.ripTrack(params);
    }
    const double seconds = bench::secondsSince(start);
    drive.close();
    for (int i = 0; i < tracks; ++i) {
        std::error_code ignored;
        fs::remove(dir + "/R" + std::to_string(i + 1) + ".wav", ignored);
    }
    return seconds;
}

int runFloor(const std::string& dir, const Options& options) {
    RipSettings settings = bench::ripSettings(dir, "F", options.fullTrack, options.bitrate,
                                              options.sample, options.fade);
    settings.workerNice = 0;  // as the batch mode's workers
    const bench::Floor floor =
        bench::measureFloor(cdromLibraryApi(), settings, options.jobs < 1 ? 1 : options.jobs);
    std::printf("tracks %d\n", floor.tracks);
    std::printf("jobs %d\n", floor.jobs);
    std::printf("rip_first %.3f\n", floor.ripFirstTrack);
    std::printf("rip_all %.3f\n", floor.ripAll);
    std::printf("encode_all %.3f\n", floor.encodeAll);
    std::printf("encode_last %.3f\n", floor.encodeLast);
    std::printf("floor %.3f\n", floor.total());
    std::printf("peak_kib %ld\n", bench::peakResidentKiB());
    return bench::countFiles(dir, "F", floor.tracks, ".mp3") == floor.tracks ? 0 : 1;
}

int runDrive(const std::string& dir, const Options& options) {
    int tracks = 0;
    const uint32_t frames = discFrames(&tracks);
    if (tracks < 1) {
        std::fprintf(stderr, "the image does not open as a disc\n");
        return 1;
    }
    const CdromApi& api = bench::throttledApi(kRealtimeFramesPerSecond * options.speed);
    std::printf("tracks %d\n", tracks);
    std::printf("read_nominal %.3f\n", frames / (kRealtimeFramesPerSecond * options.speed));
    if (options.readAlone) {
        std::printf("read_alone %.3f\n", ripAllAlone(api, dir, tracks));
    }
    bench::resetThrottledReadSeconds();
    // As the batch mode runs them.
    RipSettings settings = bench::ripSettings(dir, "D", true, options.bitrate);
    settings.encodeJobs = options.jobs < 0 ? 0 : options.jobs;
    settings.workerNice = options.nice < 0 ? 0 : options.nice;
    const bench::CoordinatedRun run =
        bench::runCoordinated(settings, tracks, std::make_unique<bench::ApiWorkerFactory>(api));
    std::printf("wall %.3f\n", run.wall);
    // The run's tail: how long it went on after the drive delivered its
    // last frames (the encodes nothing could overlap any more).
    const double lastRead = bench::lastThrottledReadEnd();
    const double lastReadAt = lastRead > 0 ? lastRead - run.started : run.wall;
    std::printf("last_read_end %.3f\n", lastReadAt);
    std::printf("tail %.3f\n", run.wall - lastReadAt);
    std::printf("tail_percent %.2f\n", 100.0 * (run.wall - lastReadAt) / run.wall);
    std::printf("rip_span %.3f\n", run.ripSpan);
    std::printf("read_busy %.3f\n", bench::throttledReadSeconds());
    std::printf("messages %zu\n", run.messages);
    std::printf("mp3_files %d\n", run.mp3Files);
    std::printf("peak_kib %ld\n", bench::peakResidentKiB());
    return run.mp3Files == tracks ? 0 : 1;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

int runUi(const std::string& dir, const Options& options, int tracks) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kFrame = std::chrono::milliseconds(10);
    RipSettings settings = bench::ripSettings(dir, "U", true, options.bitrate);
    if (options.jobs >= 0) {
        settings.encodeJobs = options.jobs;
    }
    if (options.nice >= 0) {
        settings.workerNice = options.nice;
    }
    bench::SilentView view(settings);
    BlockingMessageQueue queue;
    RequestList requests;
    Coordinator coordinator(view, queue, requests,
                            std::make_unique<bench::ApiWorkerFactory>(cdromLibraryApi()));
    std::vector<double> lateness;  // milliseconds
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double start = bench::nowSeconds();
    auto due = Clock::now() + kFrame;
    coordinator.startClicked();
    while (!coordinator.isIdle()) {
        const auto wait = std::max(due - Clock::now(), Clock::duration::zero());
        if (auto m = queue.take(std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
            coordinator.handleMessage(m->sender, m->message, m->wParam, m->lParam);
        }
        const auto now = Clock::now();
        if (now >= due) {
            lateness.push_back(std::chrono::duration<double, std::milli>(now - due).count());
            while (due <= now) {
                due += kFrame;
            }
        }
    }
    const double wall = bench::secondsSince(start);
    const double workersCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - cpuSeconds(RUSAGE_THREAD);
    std::printf("tracks %d\n", tracks);
    std::printf("wall %.3f\n", wall);
    std::printf("workers_cpu %.3f\n", workersCpu);
    std::printf("frames %zu\n", lateness.size());
    std::printf("late_median_ms %.2f\n", percentile(lateness, 0.5));
    std::printf("late_p99_ms %.2f\n", percentile(lateness, 0.99));
    std::printf("late_max_ms %.2f\n", percentile(lateness, 1.0));
    const int mp3 = bench::countFiles(dir, "U", tracks, ".mp3");
    std::printf("mp3_files %d\n", mp3);
    return mp3 == tracks ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc < 4 || !parse(argc, argv, &options)) {
        return usage();
    }
    const std::string mode = argv[1];
    const std::string cue = argv[2];
    const std::string dir = argv[3];
    std::error_code error;
    fs::create_directories(dir, error);
    if (!fs::is_directory(dir) || !fs::exists(cue)) {
        std::fprintf(stderr, "disc_bench: no image %s or no folder %s\n", cue.c_str(), dir.c_str());
        return 2;
    }
    AddCDDevice(cue.c_str());
    int result = 2;
    if (mode == "floor") {
        result = runFloor(dir, options);
    } else if (mode == "drive") {
        result = runDrive(dir, options);
    } else if (mode == "ui") {
        int tracks = 0;
        discFrames(&tracks);
        result = runUi(dir, options, tracks);
    } else {
        usage();
    }
    ClearCDDevices();
    return result;
}
