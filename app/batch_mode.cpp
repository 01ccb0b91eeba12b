#include "batch_mode.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/coordination/coordinator.h"
#include "app/coordination/message_queue.h"
#include "app/resources/string_table.h"
#include "console_view.h"
#include "encode/mp3_encoder.h"
#include "lookup/online_lookup.h"
#include "output_folder.h"
#include "output_folder_lock.h"
#include "platform/cdrom/cdrom.h"
#include "platform/cdrom/check_disc_image.h"
#include "rip/offset_finder.h"
#include "run_summary.h"
#include "runfiles/rip_log.h"
#include "settings.h"

using namespace tonvale::coordination;
using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::runfiles;
using namespace tonvale::encode;
using namespace tonvale::rip;
using namespace tonvale::lookup;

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
        // What is still buffered goes out while SIGPIPE is ignored: a reader
        // that has gone makes the write fail, not the program die.
        std::fflush(stdout);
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
std::optional<std::string> refusalOf(const Settings& settings, const RipSettings& rip,
                                     const Mp3Encoder& encoder) {
    if (rip.prefix.find('/') != std::string::npos) {
        return "the prefix may not contain \"/\": " + rip.prefix;
    }
    // A line break in a file name would break the playlist's and the log's
    // lines.
    if (std::any_of(rip.prefix.begin(), rip.prefix.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        return "the prefix may not contain control characters";
    }
    const std::string problem = encoder.settingsProblem(
        std::atoi(rip.bitrate.c_str()), rip.variableRate, std::atoi(rip.maxRate.c_str()));
    if (!problem.empty()) {
        return "the encoder refuses these settings: " + problem;
    }
    return makeOutputFolder(settings.BeginDir);
}

// A response holds one block per pressing of the disc: 13 bytes and 9 per
// track, under a kilobyte for 99 tracks. A thousand pressings fit in this;
// anything larger is not a response, and is not read into memory to find
// that out.
constexpr uintmax_t kMaxAccurateRipResponseBytes = 1024 * 1024;

// The tracks read to find a read offset: enough to trust the answer, few
// enough that a whole disc need not be read.
constexpr int kOffsetTracksRead = 4;

// Reads an AccurateRip response file whole. False, with `problem` saying
// why, when it cannot be read or is not one.
bool readAccurateRipResponse(const std::string& path, std::vector<AccurateRipPressing>* pressings,
                             std::string* problem) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        *problem = path + ": not a file that can be read";
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxAccurateRipResponseBytes) {
        *problem = path + ": " + std::to_string(size) +
                   " bytes, too large for an AccurateRip response (at most " +
                   std::to_string(kMaxAccurateRipResponseBytes) + ")";
        return false;
    }
    // Read with the same bound, in case the file grew since it was measured.
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(kMaxAccurateRipResponseBytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad() || (!in && !in.eof())) {
        *problem = path + ": cannot be read";
        return false;
    }
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxAccurateRipResponseBytes) {
        *problem = path + ": more than " + std::to_string(kMaxAccurateRipResponseBytes) +
                   " bytes, too large for an AccurateRip response";
        return false;
    }
    std::string why;
    if (!parseAccurateRipResponse(bytes.data(), bytes.size(), pressings, &why)) {
        *problem = path + ": " + why;
        return false;
    }
    return true;
}

// The AccurateRip verdicts, one line per audio track that has checksums,
// after what keeps the response from judging the run (samples, another
// disc's response), as the rip log tells them.
void printVerdicts(const RipRequest& request, const TrackOutcomes& outcomes,
                   const std::vector<AccurateRipPressing>& pressings, const std::string& file) {
    const RipLogRun run = gatherRipLog(request, outcomes, &pressings, file);
    for (const std::string& note : run.accurateRipNotes) {
        std::printf("AccurateRip: %s\n", note.c_str());
    }
    for (const RipLogTrack& track : run.tracks) {
        if (track.verdicts) {
            std::printf("AccurateRip: track %d: v1 %s, v2 %s\n", track.job.trackIndex + 1,
                        track.verdicts->v1.describe().c_str(),
                        track.verdicts->v2.describe().c_str());
        }
    }
}

// Where the sampler reel went, or why it is not there, and the files whose
// ReplayGain tag could not be written. False when something asked for was
// not made.
bool tellPreviews(const std::optional<RunPreviews>& previews) {
    if (!previews) {
        return true;
    }
    bool made = true;
    if (previews->replayGainTags) {
        for (const std::string& problem : previews->replayGainTags->problems) {
            std::fprintf(stderr, "tonvale: cannot write the ReplayGain tag: %s\n", problem.c_str());
            made = false;
        }
    }
    if (!previews->reel) {
        return made;
    }
    const ReelOutcome& reel = *previews->reel;
    if (reel.result == ReelOutcome::Result::Made) {
        std::printf("Reel: %s\n", reel.mp3Path.c_str());
        return made;
    }
    std::fprintf(stderr, "tonvale: sampler reel %s\n", reel.describe().c_str());
    return false;
}

}  // namespace

int BatchMode::refuseUnreadableDisc() const {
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
        // A drive that exists but cannot be opened is named, with the reason.
        const std::string why = GetCDLastError();
        std::fprintf(stderr, "tonvale: %s\n",
                     why.empty() ? strings::text(strings::IDS_NO_DISC).c_str() : why.c_str());
        return kNoDriveOrDisc;
    }
    return 0;
}

int BatchMode::fetchAccurateRip(const RipSettings& settings, const CdDrive& drive,
                                const std::function<bool()>& stopped,
                                std::vector<AccurateRipPressing>* pressings) const {
    LookupOptions options = ripRequestOf(settings, 0).lookup;
    options.text = false;
    options.cover = false;
    options.accurateRip = true;
    options.cancelled = stopped;
    const LookupResult found = lookUpDiscOnline(discTocOf(drive), {}, options);
    for (const std::string& note : found.notes) {
        std::fprintf(stderr, "tonvale: note: %s\n", note.c_str());
    }
    if (found.cancelled || stopped()) {
        std::fprintf(stderr, "tonvale: interrupted\n");
        return kInterrupted;
    }
    switch (found.accurateRip.state) {
        case AccurateRipAnswer::State::Found:
            *pressings = found.accurateRip.pressings;
            std::printf("AccurateRip response: %s\n", found.accurateRip.url.c_str());
            return 0;
        case AccurateRipAnswer::State::NotInDatabase:
            std::fprintf(stderr, "tonvale: the disc is not in the AccurateRip database\n");
            return kRefused;
        default:
            std::fprintf(stderr, "tonvale: the disc's AccurateRip response could not be fetched\n");
            return kRefused;
    }
}

int BatchMode::findOffset(const std::function<bool()>& stopped) {
    // Without a response file the disc's response is fetched, once the disc
    // is open and its IDs known.
    RipSettings rip;
    {
        Settings settings;
        settings.load();
        overrides_.applyTo(settings);
        rip = settings.ripSettings();
        overrides_.applyRunOptionsTo(rip);
    }
    if (accurateRipFile_.empty() && !rip.lookup) {
        std::fprintf(stderr,
                     "tonvale: --find-offset needs the disc's AccurateRip response "
                     "(--accuraterip FILE, or lookups on)\n");
        return kRefused;
    }
    std::vector<AccurateRipPressing> pressings;
    if (std::string problem; !accurateRipFile_.empty() &&
                             !readAccurateRipResponse(accurateRipFile_, &pressings, &problem)) {
        std::fprintf(stderr, "tonvale: %s\n", problem.c_str());
        return kRefused;
    }
    if (const int refused = refuseUnreadableDisc()) {
        return refused;
    }
    CdDrive drive;
    if (drive.open() < 1) {
        std::fprintf(stderr, "tonvale: %s\n", strings::text(strings::IDS_NO_DISC).c_str());
        return kNoDriveOrDisc;
    }
    const DriveIdentity identity = drive.driveIdentity();
    if (!identity.empty()) {
        std::printf("Drive: %s\n", identity.describe().c_str());
    }
    std::fflush(stdout);
    if (accurateRipFile_.empty()) {
        if (const int refused = fetchAccurateRip(rip, drive, stopped, &pressings)) {
            return refused;
        }
    }
    const OffsetSearch search = findReadOffset(cdromLibraryApi(), drive, pressings,
                                               kMaxReadOffsetSearched, kOffsetTracksRead, stopped);
    drive.close();
    if (stopped()) {
        std::fprintf(stderr, "tonvale: interrupted\n");
        return kInterrupted;
    }
    if (!search.found) {
        const std::string why =
            !search.problem.empty()
                ? search.problem
                : "at no offset within " + std::to_string(kMaxReadOffsetSearched) +
                      " samples either way does a track agree with AccurateRip (" +
                      std::to_string(search.tracksTried) + " tried)";
        std::fprintf(stderr, "tonvale: no read offset found: %s\n", why.c_str());
        return kSomeTrackFailed;
    }
    std::printf("Read offset %s: %d of %d %s agree with AccurateRip%s\n",
                signedOffsetText(search.offset).c_str(), search.tracksAgreeing, search.tracksTried,
                search.tracksTried == 1 ? "track" : "tracks",
                search.confirmedByV2 ? " (confirmed by v2)" : "");
    if (identity.modelKey().empty()) {
        std::printf("Not remembered: %s is not a drive that names its model\n",
                    drive.deviceName().c_str());
        return kAllEncoded;
    }
    Settings settings;
    settings.load();
    if (!settings.rememberDriveOffset(identity.modelKey(), search.offset)) {
        std::fprintf(stderr, "tonvale: cannot keep the read offset in %s\n",
                     settings.iniPath.c_str());
        return kSomeTrackFailed;
    }
    std::printf("Remembered for %s in %s [%s]\n", identity.modelName().c_str(), Settings::kFileName,
                Settings::kDriveOffsetsSection);
    return kAllEncoded;
}

int BatchMode::run() {
    const RunSignals signals;
    if (findOffset_) {
        return findOffset([&signals] { return signals.caught(); });
    }
    // The disc comes first: an image that cannot be read is refused, saying
    // why, before anything is made for its rip.
    if (const int refused = refuseUnreadableDisc()) {
        return refused;
    }
    Settings settings;
    settings.load();
    overrides_.applyTo(settings);
    if (!settings.EncodeJobs) {
        settings.EncodeJobs = 0;  // without a word about it: one encoder per core
    }
    RipSettings rip = settings.ripSettings();
    overrides_.applyRunOptionsTo(rip);
    rip.workerNice = workerNice_;
    rip.fetchAccurateRip = accurateRipFile_.empty();
    std::vector<AccurateRipPressing> pressings;
    if (std::string problem; !accurateRipFile_.empty() &&
                             !readAccurateRipResponse(accurateRipFile_, &pressings, &problem)) {
        std::fprintf(stderr, "tonvale: %s\n", problem.c_str());
        return kRefused;
    }
    // Kept for the run, so that the encoder library is not unloaded after
    // this check only to be loaded again for the first encode.
    const Mp3Encoder encoder;
    if (const auto refusal = refusalOf(settings, rip, encoder)) {
        std::fprintf(stderr, "tonvale: %s\n", refusal->c_str());
        return kRefused;
    }
    // The reel is made of samples; asked for with whole tracks it would
    // silently not be there.
    if (overrides_.sampleReel.value_or(false) && settings.FullTrack) {
        std::fprintf(stderr,
                     "tonvale: --reel is made of samples and cannot go with whole tracks\n");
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
    ConsoleView view(rip, requests, stdout, isatty(fileno(stdout)) == 1);
    Coordinator coordinator(view, queue, requests);
    if (!accurateRipFile_.empty()) {
        coordinator.setAccurateRipResponse(accurateRipFile_, pressings);
    }
    // Where the log, the playlist and the cover went, or why they could not
    // be written.
    const auto tellLog = [&coordinator] {
        if (!coordinator.logPath().empty()) {
            std::printf("Log: %s\n", coordinator.logPath().c_str());
        } else if (!coordinator.logProblem().empty()) {
            std::fprintf(stderr, "tonvale: cannot write the log: %s\n",
                         coordinator.logProblem().c_str());
        }
        if (!coordinator.playlistPath().empty()) {
            std::printf("Playlist: %s\n", coordinator.playlistPath().c_str());
        } else if (!coordinator.playlistProblem().empty()) {
            std::fprintf(stderr, "tonvale: cannot write the playlist: %s\n",
                         coordinator.playlistProblem().c_str());
        }
        if (!coordinator.coverPath().empty()) {
            std::printf("Cover: %s\n", coordinator.coverPath().c_str());
        } else if (!coordinator.coverProblem().empty()) {
            std::fprintf(stderr, "tonvale: cannot write the cover: %s\n",
                         coordinator.coverProblem().c_str());
        }
    };

    coordinator.startClicked();
    for (;;) {
        if (signals.caught()) {
            // As the Stop button, but at once: both workers cancel their track,
            // deleting its partial file, and are joined.
            coordinator.shutdown();
            view.finish();
            tellLog();
            std::fprintf(stderr, "tonvale: interrupted\n");
            return kInterrupted;
        }
        // The disc was opened, or could not be, and no rip started: nothing
        // is left to wait for.
        if (!coordinator.isOpening() && requests.empty()) {
            break;
        }
        // A signal is seen within this wait: the workers then stop before
        // their next drive read, even where a drive fails a read every 20 ms.
        const auto message = queue.take(std::chrono::milliseconds(20));
        if (message) {
            coordinator.handleMessage(message->sender, message->message, message->wParam,
                                      message->lParam);
        }
        // Every worker is gone and every outcome told: the last message ends
        // the run at once, rather than a wait for one that never comes. The
        // refused rip worker may be gone already when its disc-opened message
        // is handled, so this ends a run that never started as well.
        if (coordinator.isIdle()) {
            break;
        }
        view.tick();
    }
    if (requests.empty()) {
        // Nothing was ripped, and nothing in the way was touched.
        if (!coordinator.filesInTheWay().empty()) {
            for (const std::string& file : coordinator.filesInTheWay()) {
                std::fprintf(stderr, "tonvale: in the way: %s\n", file.c_str());
            }
            std::fprintf(stderr,
                         "tonvale: %zu file(s) that this run would write are there already; "
                         "--overwrite replaces them\n",
                         coordinator.filesInTheWay().size());
            return kRefused;
        }
        // Why the drive or disc could not be opened, when it is known.
        const std::string problem =
            view.problem().empty() ? strings::text(strings::IDS_NO_DISC) : view.problem();
        std::fprintf(stderr, "tonvale: %s\n", problem.c_str());
        return kNoDriveOrDisc;
    }
    view.finish();
    if (!accurateRipFile_.empty()) {
        printVerdicts(requests.front(), coordinator.outcomes(), pressings, accurateRipFile_);
    } else if (const auto& fetched = requests.front().disc.lookup.accurateRip; fetched.found()) {
        printVerdicts(requests.front(), coordinator.outcomes(), fetched.pressings, fetched.url);
    } else if (fetched.state == AccurateRipAnswer::State::NotInDatabase) {
        std::printf("AccurateRip: the disc is not in the database\n");
    }
    tellLog();

    const bool reelMade =
        tellPreviews(runPreviewsOf(coordinator.outcomes(), requests.front().requestIndex));

    const RunSummary summary(requests.front().jobs, coordinator.outcomes());
    for (const std::string& line : summary.lines()) {
        std::fprintf(stderr, "tonvale: %s\n", line.c_str());
    }
    if (!summary.discLoss().empty()) {
        // The run could not finish: as a start without a disc, whatever
        // became of the tracks before.
        std::fprintf(stderr, "tonvale: %s\n", summary.total().c_str());
        std::fprintf(stderr, "tonvale: the run stopped: %s\n", summary.discLoss().c_str());
        return kNoDriveOrDisc;
    }
    if (!summary.allEncodedWhole()) {
        std::fprintf(stderr, "tonvale: %s\n", summary.total().c_str());
        return kSomeTrackFailed;
    }
    return reelMade ? kAllEncoded : kSomeTrackFailed;
}
