// The end of every run, kept per run (by request index): once the run's
// workers have all ended, the ReplayGain values go into the tags of its MP3
// files (in the background: copying and tagging a disc's files takes a
// while), then its rip log and playlist are written, and the front cover the
// disc's lookup found.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/track_job.h"
#include "pipeline/track_outcomes.h"
#include "rip/accuraterip_response.h"
#include "rip_settings.h"
#include "worker_slot.h"

namespace tonvale::coordination {

class RunFinisher {
  public:
    // What the end of a run is to do.
    struct Plan {
        bool tagReplayGain = false;  // whole tracks measured, tags written
        bool writeLog = false;
        bool writePlaylist = false;
        bool writeCover = false;  // the looked-up front cover, when one is found
        std::time_t startedAt = 0;
        // What `settings` ask of the end of a run of `request`, started now.
        static Plan of(const RipSettings& settings, const tonvale::pipeline::RipRequest& request);
    };
    // Says why something could not be done, as it happens.
    using ProblemSink = std::function<void(const std::string&)>;

    RunFinisher(tonvale::pipeline::RequestList& requests,
                tonvale::pipeline::TrackOutcomes& outcomes, BackgroundWork& background,
                ProblemSink problem);

    // A run begins: request `requestIndex` once its disc is open. The files
    // of the last run that ended are forgotten.
    void begin(int32_t requestIndex, const Plan& plan);
    // Nothing of the run was ripped: its end has nothing to do.
    void drop(int32_t requestIndex);
    // Some run's end is still to do, or under way in the background.
    bool pending() const { return !runs_.empty(); }
    // Every worker has ended: goes on with the ends of the runs. Tagging
    // runs in the background; its end calls for another look.
    void goOn();
    // Ends every run on this thread, the background work done: the front
    // end may be going away, so a failure is only kept.
    void finishNow();

    void setAccurateRipResponse(std::string file,
                                std::vector<tonvale::rip::AccurateRipPressing> pressings);
    // The rip log and playlist of the latest run, once it has ended, when
    // one was written; else why it could not be (empty when none was asked
    // for, and while the run goes on).
    const std::string& logPath() const { return latestFiles().logPath; }
    const std::string& logProblem() const { return latestFiles().logProblem; }
    const std::string& playlistPath() const { return latestFiles().playlistPath; }
    const std::string& playlistProblem() const { return latestFiles().playlistProblem; }
    const std::string& coverPath() const { return latestFiles().coverPath; }
    const std::string& coverProblem() const { return latestFiles().coverProblem; }

  private:
    struct RunEnd {
        Plan plan;
        bool tagsDue = false;   // not yet tagging
        bool filesDue = false;  // log, playlist or cover not yet written
    };
    struct RunFiles {
        std::string logPath, logProblem, playlistPath, playlistProblem, coverPath, coverProblem;
    };

    const RunFiles& latestFiles() const;
    void tagReplayGain(int32_t requestIndex, bool inBackground);
    void writeFiles(const tonvale::pipeline::RipRequest& request, const Plan& plan,
                    bool showFailure);
    void writeLog(const tonvale::pipeline::RipRequest& request, const Plan& plan, RunFiles& files,
                  bool showFailure);
    void writePlaylist(const tonvale::pipeline::RipRequest& request, RunFiles& files,
                       bool showFailure);
    void writeCover(const tonvale::pipeline::RipRequest& request, RunFiles& files,
                    bool showFailure);
    const tonvale::pipeline::RipRequest* requestOf(int32_t requestIndex) const;

    tonvale::pipeline::RequestList& requests_;
    tonvale::pipeline::TrackOutcomes& outcomes_;
    BackgroundWork& background_;
    ProblemSink problem_;
    std::map<int32_t, RunEnd> runs_;
    std::map<int32_t, RunFiles> files_;  // of the runs that ended
    int32_t latest_ = -1;                // the run begun last
    std::string accurateRipFile_;
    std::optional<std::vector<tonvale::rip::AccurateRipPressing>> pressings_;
};

}  // namespace tonvale::coordination
