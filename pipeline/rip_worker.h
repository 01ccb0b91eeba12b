// The first stage of the pipeline: opens the drive, makes one job per track
// of the disc and, on its own thread, rips the tracks to WAV files one after
// another, posting a status message before and after each and throttled
// progress in between.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "message_target.h"
#include "notifying_worker.h"
#include "rip/cd_drive.h"
#include "track_aftercare.h"
#include "track_job.h"

namespace tonvale::pipeline {

class RipWorker : public NotifyingWorker {
  public:
    // `aftercare` (none: nothing) is done after each track and the run.
    explicit RipWorker(const tonvale::rip::CdromApi& api = tonvale::rip::cdromLibraryApi(),
                       std::unique_ptr<TrackAftercare> aftercare = nullptr);
    // Joins the thread, then releases a drive that `run` never got to close
    // (a stop that came before the first pass).
    ~RipWorker() override;

    // Posts EVENT_INIT, opens the drive, fills `request.disc` (its table of
    // contents, and its text as the disc or the network tells it: see
    // lookup/online_lookup.h) and `request.jobs` (and the worker's own list) with
    // one job per track and starts the thread. False when there is no drive,
    // no readable disc or no thread, or when the request may not replace
    // files and one the run would write is there already (listed in
    // `request.filesInTheWay`): an audio track's WAV or MP3, the aftercare's
    // files (the sampler reel's WAV, MP3 and cue sheet when a reel is asked
    // for), the rip log and the playlist when they are, the front cover's
    // file when the disc's lookup found one. The drive is then released.
    // Called once.
    bool startWithRequest(MessageTarget* panel, RipRequest& request);

  protected:
    void run() override;

  private:
    void releaseDrive();
    // Every path the run writes a file under, in the order they are told.
    std::vector<std::string> filesTheRunWrites(const RipRequest& request,
                                               const std::vector<TrackJob>& jobs);

    uint32_t currentIndex_ = 0;   // worker thread only
    std::vector<TrackJob> jobs_;  // complete before the thread starts
    tonvale::rip::CdDrive drive_;
    std::unique_ptr<TrackAftercare> aftercare_;  // worker thread only, once started
    bool stoppedBeforeFirstTrack_ = false;       // the run was stopped during the lookup
    bool driveHeld_ = false;                     // a handle was obtained and not yet closed
};

}  // namespace tonvale::pipeline
