// The encode workers of one stretch of encoding: started one by one as ripped
// tracks come, up to a set number, sharing one queue of tracks; one stop
// request, tagged with the stretch's group, stops them all. Jobs that a
// finishing worker refused wait here, in order, for the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "pipeline/encode_queue.h"
#include "pipeline/encode_worker.h"
#include "pipeline/notifications.h"
#include "pipeline/track_job.h"
#include "pipeline/track_outcomes.h"
#include "rip_settings.h"
#include "worker_factory.h"
#include "worker_slot.h"

namespace tonvale::coordination {

class EncodePool {
  public:
    // An encode worker, the track it is on (kNoTrack before its first; the
    // hidden track before track 1 is -1) and how far.
    static constexpr int32_t kNoTrack = std::numeric_limits<int32_t>::min();
    struct Encoder : WorkerSlot<tonvale::pipeline::EncodeWorker> {
        int32_t track = kNoTrack;
        double done = 0;
    };
    // What the pool tells its owner: a worker has started; a job found no
    // worker that could start, and its encode is recorded as failed.
    struct Listener {
        std::function<void()> started;
        std::function<void(const tonvale::pipeline::TrackJob&)> notStarted;
    };
    // What the pool's workers are made with and report to.
    struct Parts {
        WorkerFactory& factory;
        tonvale::pipeline::TrackOutcomes& outcomes;
        TaggedMessageQueue& queue;
        SenderTags& tags;
        BackgroundWork& background;
    };

    EncodePool(Parts parts, tonvale::pipeline::StatusWords words, Listener listener);

    // The number of workers and their niceness for the run to come.
    void setUp(int workers, int niceIncrement);
    // A ripped track to encode: behind the tracks that wait already, else to
    // a new worker while there may be more, else into the shared queue, or,
    // when every worker is finishing, kept for the next one. The last track
    // of a run, which would be encoded alone at its end while the other
    // encoders idle, is offered as segments for all of them to share.
    void offer(const tonvale::pipeline::TrackJob& job, bool lastOfItsRun = false);
    // Posts the one stop request for every worker of the stretch; those
    // started later are not its business.
    void requestStop();
    // Disposes of every worker, and drops the queued and held tracks.
    void stopAll();
    // The worker tagged `sender` has ended by itself: it is disposed of.
    void workerEnded(uint32_t sender);
    // After a worker ended: the held tracks go to new workers or the queue,
    // or, when a stop is on its way, are dropped.
    void takeUpHeldJobs();

    Encoder* find(uint32_t sender);
    // `sender` is the tag of the stretch's stop request.
    bool isGroup(uint32_t sender) const { return !encoders_.empty() && sender == group_; }
    bool empty() const { return encoders_.empty(); }
    size_t count() const { return encoders_.size(); }
    size_t heldCount() const { return held_.size(); }
    // With several encoders the row names every track in progress and the
    // bar follows the run's encoding as a whole.
    bool several() const { return maxWorkers_ > 1; }
    Encoder& front() { return encoders_.front(); }
    // The 1-based numbers of the tracks being encoded, in order, each once.
    std::vector<int> tracksInProgress() const;

    const std::vector<Encoder>& encoders() const { return encoders_; }

  private:
    void offerOne(const tonvale::pipeline::TrackJob& job);
    // Starts a worker on `firstJob`; when none can be started the track's
    // encode has failed.
    bool start(const tonvale::pipeline::TrackJob& firstJob);
    void notStarted(const tonvale::pipeline::TrackJob& job);

    Parts parts_;
    tonvale::pipeline::StatusWords words_;
    Listener listener_;
    std::vector<Encoder> encoders_;
    std::shared_ptr<tonvale::pipeline::EncodeQueue> queue_ =
        std::make_shared<tonvale::pipeline::EncodeQueue>();
    uint32_t group_ = 0;
    int maxWorkers_ = 1;
    int niceIncrement_ = RipSettings().workerNice;
    bool stopRequested_ = false;
    std::deque<tonvale::pipeline::TrackJob> held_;
};

}  // namespace tonvale::coordination
