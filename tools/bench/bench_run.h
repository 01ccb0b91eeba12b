// What the coordination and whole-disc benchmarks share: a generated disc,
// the floor of the design measured at the workers' priority, the Coordinator
// driven without a window, a simulated drive of a given speed, peak memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/coordination/coordinator.h"
#include "rip/cd_drive.h"

namespace bench {

double secondsSince(double startSeconds);
double nowSeconds();

// Writes a BIN/CUE image of `tracks` equal tracks lasting `minutes` in all
// into `dir` and returns the path of its cue sheet; exits on failure.
std::string makeDisc(const std::filesystem::path& dir, int tracks, double minutes);

// Whole tracks or samples at constant `bitrate`, written as
// `dir`/`prefix`N.mp3; the workers as the window has them (one encoder, 10
// steps nicer).
tonvale::coordination::RipSettings ripSettings(const std::string& dir, const std::string& prefix,
                                               bool fullTrack, int bitrate, int sampleSecs = 30,
                                               int fadeSecs = 5);

// The floor of the design: the first track ripped alone, then every track
// encoded (the ripping of tracks 2..n overlaps encoding). With one encoder
// the tracks are encoded one after another; with more, every track is
// ripped first and each encoder takes the longest track still waiting, the
// best order for whole tracks that cannot be split.
struct Floor {
    double ripFirstTrack = 0;
    double ripAll = 0;
    double encodeAll = 0;
    double encodeLast = 0;  // the last track's encode alone (one encoder)
    int tracks = 0;
    int jobs = 1;
    double total() const { return ripFirstTrack + encodeAll; }
};

// Rips every track of the first listed drive through `api`, then encodes the
// WAV files with Mp3Encoder on `jobs` threads as much nicer as
// `settings.workerNice` asks. Leaves the MP3 files behind.
Floor measureFloor(const tonvale::rip::CdromApi& api,
                   const tonvale::coordination::RipSettings& settings, int jobs = 1);

// One rip run through the Coordinator, pumped by the calling thread.
struct CoordinatedRun {
    double started = 0;  // nowSeconds() at Start
    double wall = 0;
    double ripSpan = 0;  // Start until the rip row shows "<done>"
    size_t messages = 0;
    size_t ripStatus = 0, ripProgress = 0, encodeStatus = 0, encodeProgress = 0;
    int encodeWorkers = 0;
    int mp3Files = 0;
};

CoordinatedRun runCoordinated(const tonvale::coordination::RipSettings& settings, int tracks,
                              std::unique_ptr<tonvale::coordination::WorkerFactory> factory);

// A view that shows nothing: the window's work without its drawing.
class SilentView : public tonvale::coordination::CoordinatorView {
  public:
    explicit SilentView(tonvale::coordination::RipSettings settings)
        : settings_(std::move(settings)) {}
    void setStartText(const std::string&) override {}
    void setStopEncodeVisible(bool) override {}
    void setRipStatus(const std::string&) override {}
    void setRipProgress(int) override {}
    void setEncodeStatus(const std::string&) override {}
    void setEncodeProgress(int) override {}
    void setTitle(const std::string&) override {}
    bool isMinimised() const override { return false; }
    tonvale::coordination::RipSettings takeRipSettings() override { return settings_; }

  private:
    tonvale::coordination::RipSettings settings_;
};

// Workers whose rip worker reads through `api`.
class ApiWorkerFactory final : public tonvale::coordination::WorkerFactory {
  public:
    explicit ApiWorkerFactory(const tonvale::rip::CdromApi& api) : api_(api) {}
    std::unique_ptr<tonvale::pipeline::RipWorker> makeRipWorker() override;

  private:
    const tonvale::rip::CdromApi& api_;
};

// The CD layer's call table with every audio read slowed to a drive that
// delivers `framesPerSecond` frames (75 per second is realtime). Process-wide:
// the table's entries are plain functions.
const tonvale::rip::CdromApi& throttledApi(double framesPerSecond);
// Seconds spent inside throttled reads since the last reset, and when
// (nowSeconds()) the last of them returned, 0 when none did.
double throttledReadSeconds();
double lastThrottledReadEnd();
void resetThrottledReadSeconds();

// The process's peak resident set (VmHWM) in KiB, or -1.
long peakResidentKiB(int pid = 0);

int countFiles(const std::string& dir, const std::string& prefix, int tracks,
               const std::string& extension);

}  // namespace bench
