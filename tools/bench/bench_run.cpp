/*
 * Helpers shared by the benchmark tools. They build a generated disc image and turn RipSettings
 * into a RipRequest. measureFloor rips and then encodes every track alone on a thread at the
 * workers' nice level. runCoordinated drives a Coordinator to idle while counting messages and
 * encode workers. A throttled CD-access table makes each audio read last as long as it would on a
 * drive at a set speed. Its rate and counters are process-wide atomics behind one static table, so
 * throttledApi changes the rate for every holder of that table, and the counters only grow until
 * resetThrottledReadSeconds clears them.
 */
#include "bench_run.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/coordination/message_queue.h"
#include "encode/mp3_encoder.h"
#include "previews/preview_maker.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::coordination;
using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::encode;
using namespace tonvale::rip;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace bench {

// The steady_clock epoch is arbitrary, so this value only means something as a difference, as in
// secondsSince and ripDoneAt.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double secondsSince(double startSeconds) {
    return nowSeconds() - startSeconds;
}

std::string makeDisc(const fs::path& dir, int tracks, double minutes) {
    fs::create_directories(dir);
    DiscImagePlan disc;
    // Tracks are of equal length, for example 40 minutes over 12 tracks gives 200 s each.
    disc.trackSeconds.assign(tracks, minutes * 60.0 / tracks);
    const std::string cue = (dir / "disc.cue").string();
    std::string error;
    if (!writeDiscImage(cue, disc, &error)) {
        std::fprintf(stderr, "cannot write the image: %s\n", error.c_str());
        // Exits instead of returning, so a caller never gets a path to an image that was not
        // written.
        std::exit(1);
    }
    return cue;
}

RipSettings ripSettings(const std::string& dir, const std::string& prefix, bool fullTrack,
                        int bitrate, int sampleSecs, int fadeSecs) {
    RipSettings settings;
    settings.beginDir = dir;
    settings.prefix = prefix;
    // RipSettings keeps these numbers as text; requestFor parses them back with atoi.
    settings.sample = std::to_string(sampleSecs);
    settings.fade = std::to_string(fadeSecs);
    settings.bitrate = std::to_string(bitrate);
    // The maximum rate equals the bitrate, so the rate range is a single value.
    settings.maxRate = std::to_string(bitrate);
    settings.fullTrack = fullTrack;
    // A benchmark measures the drive and the encoder, not the network.
    settings.lookup = false;
    return settings;
}

namespace {

RipRequest requestFor(const RipSettings& s) {
    RipRequest request;
    request.set(0, s.beginDir + "/" + s.prefix, s.fullTrack, std::atoi(s.sample.c_str()),
                std::atoi(s.fade.c_str()), std::atoi(s.bitrate.c_str()),
                std::atoi(s.maxRate.c_str()), s.variableRate, s.keepWav);
    // Set after set(), whose arguments carry no lookup flag.
    request.lookup.enabled = s.lookup;
    return request;
}

// Runs `work` on a thread as many steps nicer than this one as the workers
// run, so the floor and the pipeline compete for the processor on equal
// terms.
template <class Work>
void atWorkerPriority(int niceSteps, Work work) {
    // Capturing by reference is sound here because the thread is joined before this function
    // returns.
    std::thread thread([&] {
        if (niceSteps > 0) {
            // On Linux a who of 0 applies to the calling thread only, so the caller keeps its
            // priority. The sum is clamped to 19, the largest nice value: at nice 15 with 10 steps
            // the result is 19, not 25.
            setpriority(PRIO_PROCESS, 0, std::min(19, getpriority(PRIO_PROCESS, 0) + niceSteps));
        }
        work();
    });
    thread.join();
}

// Encodes one ripped track as the pipeline does (the WAV is deleted);
// exits on failure.
void encodeTrack(const Mp3Encoder& encoder, const TrackJob& job) {
    // Only the path and rate fields are filled; every other field keeps its default.
    EncodeParams params;
    params.basePath = job.basePath;
    params.bitrate = job.bitrate;
    params.maxRate = job.maxRate;
    params.variableRate = job.variableRate ? 1 : 0;
    if (encoder.encode(params) != 0) {
        std::fprintf(stderr, "track %d did not encode\n", job.trackIndex + 1);
        std::exit(1);
    }
}

// Encodes the ripped tracks on `jobs` threads, each taking the longest
// track still waiting (by its WAV file's size). The threads inherit the
// calling thread's priority.
void encodeLongestFirst(const RipRequest& request, int tracks, int jobs) {
    std::vector<std::pair<uintmax_t, int>> bySize;
    for (int i = 0; i < tracks; ++i) {
        std::error_code error;
        // A missing WAV counts as size 0, so it sorts last and then makes encodeTrack exit.
        const uintmax_t size = fs::file_size(request.jobForTrack(i).basePath + ".wav", error);
        bySize.emplace_back(error ? 0 : size, i);
    }
    // Longest first; stable_sort keeps equal sizes in track order, so equal tracks 3 and 5 stay 3
    // before 5.
    std::stable_sort(bySize.begin(), bySize.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    const Mp3Encoder shared;
    shared.loadLibrary();  // once, before the threads copy it
    std::atomic<size_t> next{0};
    std::vector<std::thread> encoders;
    for (int j = 0; j < jobs; ++j) {
        encoders.emplace_back([&, encoder = shared] {
            // The atomic post-increment gives each index to exactly one thread. With 12 tracks and
            // 3 jobs, indices 0 to 2 start at once and the rest go to whichever thread finishes
            // first.
            for (size_t k = next++; k < bySize.size(); k = next++) {
                encodeTrack(encoder, request.jobForTrack(bySize[k].second));
            }
        });
    }
    for (std::thread& encoder : encoders) {
        encoder.join();
    }
}

}  // namespace

Floor measureFloor(const CdromApi& api, const RipSettings& settings, int jobs) {
    Floor floor;
    // A jobs value below 1 is recorded as 1, while the branch below tests the raw value, so any
    // value up to 1 takes the sequential path.
    floor.jobs = std::max(1, jobs);
    atWorkerPriority(settings.workerNice, [&] {
        const RipRequest request = requestFor(settings);
        CdDrive drive(api);
        // open returns the track count, and a value below 1 means the image did not open.
        floor.tracks = drive.open();
        if (floor.tracks < 1) {
            std::fprintf(stderr, "the image does not open as a disc\n");
            std::exit(1);
        }
        // ripAll times every track, so ripFirstTrack is part of ripAll, not added to it.
        const double ripStart = nowSeconds();
        for (int i = 0; i < floor.tracks; ++i) {
            const TrackJob job = request.jobForTrack(i);
            RipParams params;
            params.basePath = job.basePath;
            params.useSample = job.fullTrack ? 0 : 1;
            params.sampleSecs = job.sampleSecs;
            params.fadeSecs = job.fadeSecs;
            params.trackIndex = i;
            const double trackStart = nowSeconds();
            if (drive.ripTrack(params) != 0) {
                std::fprintf(stderr, "track %d did not rip\n", i + 1);
                std::exit(1);
            }
            if (i == 0) {
                floor.ripFirstTrack = secondsSince(trackStart);
            }
        }
        floor.ripAll = secondsSince(ripStart);
        drive.close();

        // Encoding starts only after every track is ripped and the drive is closed, so encodeAll
        // holds no rip time.
        const double encodeStart = nowSeconds();
        if (jobs <= 1) {
            const Mp3Encoder encoder;
            for (int i = 0; i < floor.tracks; ++i) {
                const double trackStart = nowSeconds();
                encodeTrack(encoder, request.jobForTrack(i));
                // Overwritten on each pass, so it ends as the time of the last track alone; the
                // parallel branch leaves it at its default.
                floor.encodeLast = secondsSince(trackStart);
            }
        } else {
            encodeLongestFirst(request, floor.tracks, jobs);
        }
        floor.encodeAll = secondsSince(encodeStart);
    });
    return floor;
}

namespace {

// A view that only notes when the rip row reads "<done>".
class TimingView final : public SilentView {
  public:
    using SilentView::SilentView;
    void setRipStatus(const std::string& text) override {
        if (text == "<done>") {
            // Overwritten on each "<done>", so it holds the last one.
            ripDoneAt = nowSeconds();
        }
    }

    double ripDoneAt = 0;
};

// Counts the encode workers the coordinator makes.
class CountingFactory final : public WorkerFactory {
  public:
    CountingFactory(std::unique_ptr<WorkerFactory> inner, int& made)
        : inner_(std::move(inner)), made_(made) {}
    std::unique_ptr<RipWorker> makeRipWorker() override { return inner_->makeRipWorker(); }
    std::unique_ptr<EncodeWorker> makeEncodeWorker() override {
        // made_ refers to CoordinatedRun::encodeWorkers. The Coordinator that owns this factory is
        // declared after the run, so it is destroyed first.
        ++made_;
        return inner_->makeEncodeWorker();
    }

  private:
    std::unique_ptr<WorkerFactory> inner_;
    int& made_;
};

}  // namespace

CoordinatedRun runCoordinated(const RipSettings& settings, int tracks,
                              std::unique_ptr<WorkerFactory> factory) {
    CoordinatedRun run;
    TimingView view(settings);
    BlockingMessageQueue queue;
    RequestList requests;
    Coordinator coordinator(
        view, queue, requests,
        std::make_unique<CountingFactory>(std::move(factory), run.encodeWorkers));
    // Tallies each message by kind, then hands it to the coordinator unchanged.
    auto handle = [&](const TaggedMessage& m) {
        ++run.messages;
        switch (m.message) {
            case MSG_RIP_STATUS:
                ++run.ripStatus;
                break;
            case MSG_RIP_PROGRESS:
                ++run.ripProgress;
                break;
            case MSG_ENCODE_STATUS:
                ++run.encodeStatus;
                break;
            case MSG_ENCODE_PROGRESS:
                ++run.encodeProgress;
                break;
            default:
                break;
        }
        coordinator.handleMessage(m.sender, m.message, m.wParam, m.lParam);
    };
    const double start = nowSeconds();
    run.started = start;
    coordinator.startClicked();
    while (!coordinator.isIdle()) {
        // The 20 ms timeout lets the loop recheck isIdle even when nothing arrives, so it ends
        // soon after the coordinator goes idle.
        if (auto message = queue.take(20ms)) {
            handle(*message);
        }
    }
    // Wall time is taken before the drain, so late messages are counted but not timed.
    run.wall = secondsSince(start);
    while (auto message = queue.take(0ms)) {  // whatever the workers posted last
        handle(*message);
    }
    // Stays 0 when the rip row never read "<done>".
    run.ripSpan = view.ripDoneAt > 0 ? view.ripDoneAt - start : 0;
    run.mp3Files = countFiles(settings.beginDir, settings.prefix, tracks, ".mp3");
    return run;
}

std::unique_ptr<RipWorker> ApiWorkerFactory::makeRipWorker() {
    return std::make_unique<RipWorker>(api_, std::make_unique<PreviewMaker>());
}

namespace {

// Defaults to 600 frames per second until throttledApi sets a rate.
std::atomic<double> framesPerSecond{600.0};
std::atomic<long long> readNanos{0};
std::atomic<double> lastReadEnd{0};

// A read of n frames takes at least n / framesPerSecond seconds, as from a
// drive spinning at that speed; time the reader spends elsewhere is not
// banked, as a real drive's small cache would not bank it either.
int throttledRead(HCDROM handle, TRACKBUF* buffer) {
    const auto start = std::chrono::steady_clock::now();
    const uint32_t frames = buffer->numFrames;
    const int result = cdromLibraryApi().readCdAudioLba(handle, buffer);
    // The deadline counts from before the real read. For example, 26 frames at 600 frames per
    // second is about 43 ms: a 10 ms read sleeps about 33 ms, while a 60 ms read sleeps not at
    // all.
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(frames / framesPerSecond.load()));
    std::this_thread::sleep_until(due);
    // The total includes the sleep, so it is the throttled read time, not the library's.
    readNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    lastReadEnd = nowSeconds();
    return result;
}

}  // namespace

const CdromApi& throttledApi(double rate) {
    // The rate is stored on every call, but the table is built once, so the latest rate applies to
    // all earlier callers too.
    framesPerSecond = rate;
    static const CdromApi api = [] {
        CdromApi copy = cdromLibraryApi();
        // Only the audio read is replaced; every other entry is the library's own.
        copy.readCdAudioLba = throttledRead;
        return copy;
    }();
    return api;
}

double throttledReadSeconds() {
    return readNanos.load() / 1e9;
}

double lastThrottledReadEnd() {
    return lastReadEnd.load();
}

void resetThrottledReadSeconds() {
    readNanos = 0;
    lastReadEnd = 0;
}

// VmHWM is the peak resident set in kB. A pid of 0 reads this process, and -1 comes back when the
// file or the field is missing.
long peakResidentKiB(int pid) {
    std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                  : "/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "VmHWM:") {
            long kib = -1;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

int countFiles(const std::string& dir, const std::string& prefix, int tracks,
               const std::string& extension) {
    int found = 0;
    for (int i = 1; i <= tracks; ++i) {
        // Expects names of the form dir/prefix plus a 1-based track number plus extension, for
        // example P3.mp3.
        found += fs::exists(dir + "/" + prefix + std::to_string(i) + extension) ? 1 : 0;
    }
    return found;
}

}  // namespace bench
