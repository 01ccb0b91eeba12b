#include "batch_mode.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch_summary.h"
#include "cdrom.h"
#include "check_disc_image.h"
#include "console_view.h"
#include "coordinator.h"
#include "message_queue.h"
#include "mp3_encoder.h"
#include "output_folder_lock.h"
#include "settings.h"
#include "string_table.h"

namespace {

std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) {
    stopSignalled.store(true);
}

// For its lifetime: SIGINT, SIGTERM and SIGHUP (a closed terminal) stop the
// run as the Stop button does; SIGPIPE (output piped into `head`) and SIGXFSZ
// (a file-size limit) are ignored, so the write that meets them fails and is
// handled like any other. The previous handlers come back afterwards.
class RunSignals {
  public:
    RunSignals() {
        stopSignalled.store(false);
        struct sigaction stop {};
        stop.sa_handler = onStopSignal;
        sigemptyset(&stop.sa_mask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], i < kStopSignals ? &stop : &ignore, &previous_[i]);
        }
    }
    ~RunSignals() {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    bool caught() const { return stopSignalled.load(); }

  private:
    static constexpr std::array<int, 5> kSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
    static constexpr size_t kStopSignals = 3;
    std::array<struct sigaction, kSignals.size()> previous_{};
};

// Says why the run cannot start, or nothing: everything that can be known
// before the first track is ripped is checked here rather than found out
// as failed tracks.
std::optional<std::string> refusalOf(const Settings& settings, const RipSettings& rip) {
    if (rip.prefix.find('/') != std::string::npos) {
        return "the prefix may not contain \"/\": " + rip.prefix;
    }
    const std::string problem = Mp3Encoder().settingsProblem(
        std::atoi(rip.bitrate.c_str()), rip.variableRate, std::atoi(rip.maxRate.c_str()));
    if (!problem.empty()) {
        return "the encoder refuses these settings: " + problem;
    }
    // A missing output folder is made, as a user naming it would expect.
    std::error_code error;
    std::filesystem::create_directories(settings.BeginDir, error);
    if (!std::filesystem::is_directory(settings.BeginDir, error)) {
        return "cannot use " + settings.BeginDir + " as the output directory";
    }
    return std::nullopt;
}

}  // namespace

int BatchMode::run() {
    const RunSignals signals;
    // The disc comes first: an image that cannot be read is refused, saying
    // why, before anything is made for its rip.
    if (!devices_.empty()) {
        std::vector<std::string> notes;
        const std::string problem = checkDiscImage(devices_.front(), &notes);
        for (const std::string& note : notes) {
            std::fprintf(stderr, "tonvale: note: %s\n", note.c_str());
        }
        if (!problem.empty()) {
            std::fprintf(stderr, "tonvale: %s\n", problem.c_str());
            return kNoDriveOrDisc;
        }
    } else if (CDLIST drives{}; GetCDList(&drives) == 0) {
        std::fprintf(stderr, "tonvale: %s\n", strings::text(strings::IDS_NO_DISC).c_str());
        return kNoDriveOrDisc;
    }
    Settings settings;
    settings.load();
    overrides_.applyTo(settings);
    if (const auto refusal = refusalOf(settings, settings.ripSettings())) {
        std::fprintf(stderr, "tonvale: %s\n", refusal->c_str());
        return kRefused;
    }
    // Two runs into one folder would write over each other's files.
    OutputFolderLock folderLock;
    if (!folderLock.acquire(settings.BeginDir)) {
        std::fprintf(stderr, "tonvale: another run is writing into %s\n",
                     settings.BeginDir.c_str());
        return kRefused;
    }

    RequestList requests;
    BlockingMessageQueue queue;
    ConsoleView view(settings, requests, stdout, isatty(fileno(stdout)) == 1);
    Coordinator coordinator(view, queue, requests);

    coordinator.startClicked();
    for (;;) {
        if (!coordinator.isOpening() && requests.empty()) {
            std::fprintf(stderr, "tonvale: %s\n", strings::text(strings::IDS_NO_DISC).c_str());
            return kNoDriveOrDisc;
        }
        if (signals.caught()) {
            // As the Stop button, but at once: both workers cancel their track,
            // deleting its partial file, and are joined.
            coordinator.shutdown();
            view.finish();
            std::fprintf(stderr, "tonvale: interrupted\n");
            return kInterrupted;
        }
        const auto message = queue.take(std::chrono::milliseconds(100));
        if (message) {
            coordinator.handleMessage(message->sender, message->message, message->wParam,
                                      message->lParam);
        } else if (coordinator.isIdle()) {
            break;  // every worker is gone and nothing is left to handle
        }
        view.tick();
    }
    view.finish();

    const BatchSummary summary(requests.front().jobs, coordinator.outcomes());
    for (const std::string& line : summary.lines()) {
        std::fprintf(stderr, "tonvale: %s\n", line.c_str());
    }
    if (!summary.allEncodedWhole()) {
        std::fprintf(stderr, "tonvale: %s\n", summary.total().c_str());
        return kSomeTrackFailed;
    }
    return kAllEncoded;
}
