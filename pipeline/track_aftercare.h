// What the rip worker has done after each track's rip and after the run's
// last track by the part of the program that handed it this (the previews:
// a sample's start and loudness, ReplayGain, the sampler reel). The worker
// knows nothing of what is done; it only keeps the order: filesOfTheRun
// before its thread starts, then on its thread, for each track,
// prepareTrack (for an audio track) and finishTrack, and after the last one
// finishRun when runStep asks for it. When finishesAside says so, finishTrack
// runs on a thread of its own, track after track in disc order, while the
// next tracks are read; the worker waits for the last one before the run step.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/progress.h"
#include "rip/cd_drive.h"
#include "rip/rip_outcome.h"
#include "track_job.h"

namespace tonvale::pipeline {

class TrackAftercare {
  public:
    // The step after the last track: none, one done without a word, or one
    // the worker announces first (EVENT_REEL_STARTED), as it takes a while.
    enum class RunStep { None, Quiet, Announced };

    virtual ~TrackAftercare() = default;

    // The files the aftercare writes beside the tracks', in the order they
    // are told, for the check of files in the way.
    virtual std::vector<std::string> filesOfTheRun(const std::vector<TrackJob>& jobs) const = 0;
    // Before an audio track's rip: may change how `params` rips it, and
    // leave in `prepared` what its finishTrack is to be handed. `goOn` (with
    // `userData`) is asked while it reads anything itself; false when it
    // said stop, and the track is then cancelled.
    virtual bool prepareTrack(tonvale::rip::CdDrive& drive, const TrackJob& job,
                              tonvale::rip::RipParams& params,
                              tonvale::common::ProgressCallback goOn, void* userData,
                              std::any& prepared) = 0;
    // After every track, ripped or not (a data track, a cancelled one), with
    // what its prepareTrack left (empty when it had none): may change `rip`
    // (a failure, the checksum of audio it rewrote). Returns the note the
    // worker records on the track (TrackOutcome::aftercare).
    virtual std::any finishTrack(const TrackJob& job, tonvale::rip::RipOutcome& rip,
                                 std::any prepared) = 0;
    // Whether finishTrack takes long enough, for the run `first` begins, to
    // run beside the reads rather than between them.
    virtual bool finishesAside(const TrackJob& /*first*/) const { return false; }
    virtual RunStep runStep(const TrackJob& first) const = 0;
    // After the last track, unless runStep said None; the run was `stopped`
    // before every track was done. `progress` follows the step and may
    // cancel it. Returns the note the worker records on the run.
    virtual std::any finishRun(const TrackJob& first, bool stopped,
                               tonvale::common::ProgressCallback progress, void* userData) = 0;
};

}  // namespace tonvale::pipeline
