#include "batch_mode.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "console_view.h"
#include "coordinator.h"
#include "message_queue.h"
#include "settings.h"

namespace {

std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) {
    stopSignalled.store(true);
}

// Catches SIGINT and SIGTERM for its lifetime; the previous handlers come back
// afterwards.
class StopSignals {
  public:
    StopSignals() {
        stopSignalled.store(false);
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool caught() const { return stopSignalled.load(); }

  private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

bool idle(const Coordinator& coordinator) {
    return !coordinator.hasRipWorker() && !coordinator.hasEncodeWorker() &&
           coordinator.heldJobCount() == 0;
}

}  // namespace

int BatchMode::run() {
    Settings settings;
    settings.load();
    overrides_.applyTo(settings);
    // A missing output folder is made, as a user naming it would expect; one
    // that cannot be made is said at once rather than as failed tracks.
    std::error_code error;
    std::filesystem::create_directories(settings.BeginDir, error);
    if (!std::filesystem::is_directory(settings.BeginDir, error)) {
        std::fprintf(stderr, "tonvale: cannot use %s as the output directory\n",
                     settings.BeginDir.c_str());
        return kBadOutputDirectory;
    }

    RequestList requests;
    BlockingMessageQueue queue;
    ConsoleView view(settings, requests, stdout, isatty(fileno(stdout)) == 1);
    const StopSignals signals;
    Coordinator coordinator(view, queue, requests);

    coordinator.startClicked();
    if (!coordinator.isRipping()) {
        std::fprintf(stderr, "tonvale: no CD drive or no disc\n");
        return kNoDriveOrDisc;
    }
    for (;;) {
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
        } else if (idle(coordinator)) {
            break;  // every worker is gone and nothing is left to handle
        }
        view.tick();
    }
    view.finish();

    int missing = 0;
    const std::vector<TrackJob>& jobs = requests.front().jobs;
    for (const TrackJob& job : jobs) {
        std::error_code ignored;
        missing += std::filesystem::exists(job.basePath + ".mp3", ignored) ? 0 : 1;
    }
    if (missing > 0) {
        std::fprintf(stderr, "tonvale: %d of %zu tracks were not encoded\n", missing, jobs.size());
        return kSomeTrackFailed;
    }
    return kAllEncoded;
}
