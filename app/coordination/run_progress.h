// How far the tracks of the current run are in each stage: told track by
// track to the front end (CoordinatorView::trackProgress), and tallied for
// the encode bar of several encoders, which follows the run's encoding as a
// whole.
#pragma once

#include <cstdint>

#include "coordinator_view.h"
#include "encode_pool.h"
#include "pipeline/track_job.h"
#include "stage_tally.h"

namespace tonvale::coordination {

class RunProgress {
  public:
    RunProgress(CoordinatorView& view, const tonvale::pipeline::RequestList& requests)
        : view_(view), requests_(requests) {}

    // A new run begins.
    void reset();
    void ripTrackStarted(int32_t track);
    void ripProgress(double done);
    // The rip is through with `track` of request `requestIndex`; one that
    // was not ripped will not be encoded either. Runs before the current
    // one are not told.
    void ripTrackEnded(int32_t requestIndex, int32_t track, bool ripped);
    // The encoding is through with the track, `done` of it done.
    void encodeTrackEnded(int32_t requestIndex, int32_t track, double done);
    // The encode bar (0..100) of the encoders of `pool`, all working for the
    // latest request.
    int encodeBar(const EncodePool& pool);

  private:
    bool isCurrent(int32_t requestIndex) const {
        return static_cast<size_t>(requestIndex) + 1 == requests_.size();
    }
    // The encode tally of request `requestIndex`, its tracks weighed by
    // their audio; set up on first use.
    StageTally& encodeTally(int32_t requestIndex);

    CoordinatorView& view_;
    const tonvale::pipeline::RequestList& requests_;
    int32_t ripTrack_ = -1;  // the track the rip worker is on
    double ripDone_ = 0;     // how far into it
    StageTally encodeTally_;
    int32_t tallyRequest_ = -1;
};

}  // namespace tonvale::coordination
