/*
 * Does what is left once a run's tracks are through: ReplayGain tags on the encoded files, then
 * the rip log, the playlist and the cover beside them. begin keeps a plan for a request only when
 * something is due. goOn works through the plans, tagging in the background and returning, so that
 * the files follow on a later call, while finishNow does all that remains on the calling thread.
 * Requests are found by index in the shared request list, and a run whose request is not there yet
 * is skipped. Where each file went, or why it could not be written, is kept per request for
 * latestFiles.
 */
#include "run_finisher.h"

#include <ctime>
#include <utility>

#include "app/resources/program_identity.h"
#include "common/staged_file.h"
#include "previews/preview_report.h"
#include "previews/replay_gain.h"
#include "runfiles/playlist.h"
#include "runfiles/rip_log.h"

using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::runfiles;
using namespace tonvale::rip;
using namespace tonvale::common;

namespace tonvale::coordination {

RunFinisher::RunFinisher(RequestList& requests, TrackOutcomes& outcomes, BackgroundWork& background,
                         ProblemSink problem)
    : requests_(requests),
      outcomes_(outcomes),
      background_(background),
      problem_(std::move(problem)) {}

// Example: fullTrack and writeTags both true but sampleLoudness "off" leaves loudness empty, so no
// tags are planned; the cover is planned only when the lookup runs and fetches covers.
RunFinisher::Plan RunFinisher::Plan::of(const RipSettings& settings, const RipRequest& request) {
    Plan plan;
    plan.tagReplayGain =
        settings.fullTrack && settings.writeTags && request.preview.loudness.has_value();
    plan.writeLog = settings.writeLog;
    plan.writePlaylist = settings.writePlaylist;
    plan.writeCover = request.lookup.enabled && request.lookup.cover;
    // The start time is taken when the plan is made, and it ends up in the rip log.
    plan.startedAt = std::time(nullptr);
    return plan;
}

void RunFinisher::begin(int32_t requestIndex, const Plan& plan) {
    // latest_ moves even when nothing is due, and latestFiles then gives the empty RunFiles for
    // this request.
    latest_ = requestIndex;
    RunEnd run;
    run.plan = plan;
    run.tagsDue = plan.tagReplayGain;
    run.filesDue = plan.writeLog || plan.writePlaylist || plan.writeCover;
    // A run with nothing due never enters runs_, so goOn and finishNow pass it by.
    if (run.tagsDue || run.filesDue) {
        runs_[requestIndex] = run;
    }
}

const RunFinisher::RunFiles& RunFinisher::latestFiles() const {
    // The static empty value keeps the returned reference valid when no files were written for the
    // latest request.
    static const RunFiles none;
    const auto found = files_.find(latest_);
    return found == files_.end() ? none : found->second;
}

void RunFinisher::drop(int32_t requestIndex) {
    runs_.erase(requestIndex);
}

void RunFinisher::goOn() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        const RipRequest* request = requestOf(it->first);
        RunEnd& run = it->second;
        if (request == nullptr) {
            ++it;  // its disc is still being opened
            continue;
        }
        if (run.tagsDue) {
            run.tagsDue = false;
            tagReplayGain(it->first, true);  // the run's files follow once tagged
            // goOn has to be called again for this run's files and for every run after it.
            return;
        }
        if (run.filesDue) {
            writeFiles(*request, run.plan, true);
        }
        // A run leaves runs_ once its files are written, or straight away if it had only tags due
        // and those were done.
        it = runs_.erase(it);
    }
}

// Unlike goOn, this tags on the calling thread before the files and passes no failure to the
// problem sink; each file's reason for failing is still kept in RunFiles.
void RunFinisher::finishNow() {
    for (const auto& [requestIndex, run] : runs_) {
        const RipRequest* request = requestOf(requestIndex);
        if (request == nullptr) {
            continue;  // its disc was never opened: nothing was ripped
        }
        if (run.tagsDue) {
            tagReplayGain(requestIndex, false);
        }
        if (run.filesDue) {
            writeFiles(*request, run.plan, false);
        }
    }
    // Runs whose disc was never opened are dropped as well.
    runs_.clear();
}

void RunFinisher::setAccurateRipResponse(std::string file,
                                         std::vector<AccurateRipPressing> pressings) {
    accurateRipFile_ = std::move(file);
    pressings_ = std::move(pressings);
}

const RipRequest* RunFinisher::requestOf(int32_t requestIndex) const {
    // An index with no entry yet, such as one whose disc is still being opened, gives null.
    if (requestIndex < 0 || static_cast<size_t>(requestIndex) >= requests_.size()) {
        return nullptr;
    }
    return &requests_[requestIndex];
}

void RunFinisher::tagReplayGain(int32_t requestIndex, bool inBackground) {
    // The tag jobs are gathered now, on the calling thread; only the writing and the recording run
    // in the lambda, which holds outcomes_ by reference, so outcomes_ has to outlive the
    // background work.
    auto tag = [jobs = replayGainTagJobs(requests_[requestIndex], outcomes_), &outcomes = outcomes_,
                requestIndex] {
        // Preview results already recorded for the run are kept, and only the tag outcome is
        // added.
        RunPreviews run = runPreviewsOf(outcomes, requestIndex).value_or(RunPreviews());
        run.replayGainTags = writeReplayGainTags(jobs);
        recordRunPreviews(outcomes, requestIndex, std::move(run));
    };
    if (inBackground) {
        background_.run(std::move(tag));
    } else {
        tag();
    }
}

void RunFinisher::writeFiles(const RipRequest& request, const Plan& plan, bool showFailure) {
    const std::optional<RunPreviews> previews = runPreviewsOf(outcomes_, request.requestIndex);
    // Tag problems are read back from the recorded outcomes here; the tagging itself does not
    // report them.
    if (showFailure && previews && previews->replayGainTags) {
        for (const std::string& problem : previews->replayGainTags->problems) {
            problem_("cannot write the ReplayGain tag: " + problem);
        }
    }
    // operator[] creates the entry, so latestFiles finds one for this request even when every
    // write below is skipped.
    RunFiles& files = files_[request.requestIndex];
    if (plan.writeLog) {
        writeLog(request, plan, files, showFailure);
    }
    if (plan.writePlaylist) {
        writePlaylist(request, files, showFailure);
    }
    if (plan.writeCover) {
        writeCover(request, files, showFailure);
    }
}

void RunFinisher::writeCover(const RipRequest& request, RunFiles& files, bool showFailure) {
    const std::string path = request.coverPath();
    if (path.empty()) {
        return;  // no cover was found, or none that is an image
    }
    const std::vector<uint8_t>& data = request.disc.lookup.cover->data;
    // On failure the reason stays in files.coverProblem even when it is not shown.
    if (writeWholeFile(path, std::string(data.begin(), data.end()), &files.coverProblem)) {
        files.coverPath = path;
    } else if (showFailure) {
        problem_("cannot write the cover: " + files.coverProblem);
    }
}

void RunFinisher::writePlaylist(const RipRequest& request, RunFiles& files, bool showFailure) {
    const std::vector<PlaylistEntry> entries = gatherPlaylist(request, outcomes_);
    if (entries.empty()) {
        return;  // nothing was encoded: an earlier playlist is left as it is
    }
    const std::string path = ::playlistPath(request);
    if (writeWholeFile(path, formatPlaylist(entries), &files.playlistProblem)) {
        files.playlistPath = path;
    } else if (showFailure) {
        problem_("cannot write the playlist: " + files.playlistProblem);
    }
}

void RunFinisher::writeLog(const RipRequest& request, const Plan& plan, RunFiles& files,
                           bool showFailure) {
    // A response file the user gave wins over the one the lookup fetched.
    const std::vector<AccurateRipPressing>* pressings = pressings_ ? &*pressings_ : nullptr;
    std::string responseFile = accurateRipFile_;
    // The lookup's AccurateRip result counts only when the user gave no response, and then its URL
    // is logged as the response's source.
    if (pressings == nullptr && request.disc.lookup.accurateRip.found()) {
        pressings = &request.disc.lookup.accurateRip.pressings;
        responseFile = request.disc.lookup.accurateRip.url;
    }
    RipLogRun run = gatherRipLog(request, outcomes_, pressings, responseFile);
    run.program = std::string(program::kTitle) + " " + program::kBuildText;
    run.startedAt = plan.startedAt;
    run.accurateRipFile = responseFile;
    const std::string path = ripLogPath(request);
    if (writeRipLog(path, formatRipLog(run), &files.logProblem)) {
        files.logPath = path;
    } else if (showFailure) {
        problem_("cannot write the log: " + files.logProblem);
    }
}

}  // namespace tonvale::coordination
