// Runs the whole pipeline the way the window coordinates it: a rip worker
// over a generated disc image, each finished track handed to an encode
// worker (a new one when none runs or the running one refuses). Prints the
// wall time next to its floor, measured in the same run on a thread of the
// same priority as the workers:
//   (a) encoding the same WAV files one after another with Mp3Encoder alone,
//   (b) ripping the first track alone.
// Ripping overlaps encoding, so the pipeline cannot beat (b) + (a). With a
// round count above 1, floor and pipeline alternate and the best of each is
// printed, which damps the noise of a shared machine.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"
#include "cd_drive.h"
#include "cdrom.h"
#include "encode_worker.h"
#include "mp3_encoder.h"
#include "notifications.h"
#include "rip_worker.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTracks = 12;
constexpr int kBitrate = 128;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The panel's message queue: workers post, the main thread takes.
class QueueTarget final : public MessageTarget {
  public:
    struct Message {
        uint32_t message, wParam, lParam;
    };
    void post(uint32_t message, uint32_t wParam, uint32_t lParam) noexcept override {
        try {
            std::lock_guard guard(lock_);
            queue_.push_back({message, wParam, lParam});
        } catch (...) {
            return;  // dropped, as a full queue would
        }
        ready_.notify_one();
    }
    Message take() {
        std::unique_lock guard(lock_);
        ready_.wait(guard, [this] { return !queue_.empty(); });
        Message m = queue_.front();
        queue_.pop_front();
        return m;
    }

  private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Message> queue_;
};

RipRequest makeRequest(const std::string& basePath, bool keepWav) {
    RipRequest request;
    request.set(0, basePath, true, 30, 5, kBitrate, kBitrate, false, keepWav);
    return request;
}

struct PipelineRun {
    double wall = 0;
    size_t maxRipProgress = 0;
    size_t maxEncodeProgress = 0;
    int encodeWorkers = 0;
    int mp3Files = 0;
};

// The coordination of the window, reduced to what the pipeline needs.
PipelineRun runPipeline(const std::string& dir) {
    PipelineRun run;
    QueueTarget panel;
    RipRequest request = makeRequest(dir + "/P", false);
    std::map<int, size_t> ripProgress, encodeProgress;
    int ripTrack = -1, encodeTrack = -1;

    const auto start = Clock::now();
    auto ripper = std::make_unique<RipWorker>();
    if (!ripper->startWithRequest(&panel, request)) {
        std::fprintf(stderr, "the rip worker did not start\n");
        std::exit(1);
    }
    std::unique_ptr<EncodeWorker> encoder;
    bool ripping = true;
    while (ripping || encoder) {
        const QueueTarget::Message m = panel.take();
        const StatusMessage status = classifyStatus(m.wParam, m.lParam);
        if (m.message == MSG_RIP_PROGRESS) {
            ++ripProgress[ripTrack];
        } else if (m.message == MSG_ENCODE_PROGRESS) {
            ++encodeProgress[encodeTrack];
        } else if (m.message == MSG_RIP_STATUS) {
            if (status.event == StatusEvent::StatusChange) {
                ripTrack = status.number;
            } else if (status.event == StatusEvent::TrackFinished) {
                const TrackJob& job = request.jobs[m.wParam >> 16];
                if (!encoder || !encoder->append(job)) {
                    if (encoder) {
                        encoder->stopAndJoin();
                    }
                    encoder = std::make_unique<EncodeWorker>();
                    ++run.encodeWorkers;
                    encoder->startWithJob(&panel, job);
                }
            } else {
                ripper->stopAndJoin();
                ripping = false;
            }
        } else if (m.message == MSG_ENCODE_STATUS) {
            if (status.event == StatusEvent::StatusChange) {
                encodeTrack = status.number;
            } else if (status.event == StatusEvent::AllFinished) {
                encoder->stopAndJoin();
                encoder.reset();
            }
        }
    }
    run.wall = secondsSince(start);
    for (const auto& [track, count] : ripProgress) {
        run.maxRipProgress = std::max(run.maxRipProgress, count);
    }
    for (const auto& [track, count] : encodeProgress) {
        run.maxEncodeProgress = std::max(run.maxEncodeProgress, count);
    }
    for (int i = 1; i <= kTracks; ++i) {
        run.mp3Files += fs::exists(dir + "/P" + std::to_string(i) + ".mp3") ? 1 : 0;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 40.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    if (!(minutes > 0) || rounds < 1) {
        std::fprintf(stderr, "usage: pipeline_bench [minutes [rounds]]\n");
        return 2;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("tonvale-pipeline-bench-" + std::to_string(getpid()));
    const std::string cue = bench::makeDisc(dir, kTracks, minutes);
    AddCDDevice(cue.c_str());
    // The floor: the first track ripped alone plus every track encoded one
    // after another, on a thread at the workers' priority.
    const RipSettings floorSettings = bench::ripSettings(dir.string(), "F", true, kBitrate);
    const auto measureFloor = [&] { return bench::measureFloor(cdromLibraryApi(), floorSettings); };

    std::printf("pipeline_bench: %d tracks, %.1f minutes, CBR %d, whole tracks, best of %d\n",
                kTracks, minutes, kBitrate, rounds);
    bench::Floor floor = measureFloor();
    PipelineRun run = runPipeline(dir.string());
    for (int round = 1; round < rounds; ++round) {
        const bench::Floor nextFloor = measureFloor();
        floor.ripFirstTrack = std::min(floor.ripFirstTrack, nextFloor.ripFirstTrack);
        floor.ripAll = std::min(floor.ripAll, nextFloor.ripAll);
        floor.encodeAll = std::min(floor.encodeAll, nextFloor.encodeAll);
        const PipelineRun nextRun = runPipeline(dir.string());
        if (nextRun.wall < run.wall) {
            run = nextRun;
        }
    }
    const double floorTotal = floor.total();

    std::printf("  (b) rip first track alone        %8.2f s\n", floor.ripFirstTrack);
    std::printf("      rip all tracks alone         %8.2f s\n", floor.ripAll);
    std::printf("  (a) encode all tracks alone      %8.2f s\n", floor.encodeAll);
    std::printf("  floor (b) + (a)                  %8.2f s\n", floorTotal);
    std::printf("  pipeline wall time               %8.2f s  = %.3f x floor (target <= 1.05)\n",
                run.wall, run.wall / floorTotal);
    std::printf("  progress messages per track      rip <= %zu, encode <= %zu (limit 50 each)\n",
                run.maxRipProgress, run.maxEncodeProgress);
    std::printf("  encode workers started           %d; MP3 files %d of %d\n", run.encodeWorkers,
                run.mp3Files, kTracks);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak resident memory             %.1f MiB\n", usage.ru_maxrss / 1024.0);

    ClearCDDevices();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return run.mp3Files == kTracks ? 0 : 1;
}
