/*
 * Runs the encode stage's workers for one stretch of encoding. Jobs come in through offer, which
 * splits a run's last track into segments, and offerOne sends each one to the held list, to a new
 * worker or into the queue all workers share. start opens a new stretch, with a fresh group tag
 * and queue, whenever the pool is empty. The owner reports a worker's end through workerEnded and
 * then calls takeUpHeldJobs so that held jobs reach workers again. A stop goes out as one message
 * tagged with the group, and after it held jobs are dropped rather than started.
 */
#include "encode_pool.h"

#include <algorithm>
#include <utility>

#include "pipeline/split_encode.h"

using namespace tonvale::pipeline;
using namespace tonvale::encode;

namespace tonvale::coordination {

EncodePool::EncodePool(Parts parts, StatusWords words, Listener listener)
    : parts_(parts), words_(std::move(words)), listener_(std::move(listener)) {}

// Niceness reaches only the workers started after this call, since start is the one place that
// hands it to a worker.
void EncodePool::setUp(int workers, int niceIncrement) {
    maxWorkers_ = workers;
    niceIncrement_ = niceIncrement;
}

void EncodePool::offer(const TrackJob& job, bool lastOfItsRun) {
    if (!lastOfItsRun) {
        offerOne(job);
        return;
    }
    // Each segment that splitForEncoders returns is routed on its own, so idle workers can take a
    // share of the last track.
    for (const TrackJob& segment : splitForEncoders(job, maxWorkers_)) {
        offerOne(segment);
    }
}

void EncodePool::offerOne(const TrackJob& job) {
    // Once anything is held, new jobs join it even when there is room for a worker, so that tracks
    // keep their order.
    if (!held_.empty()) {
        held_.push_back(job);  // behind the tracks that wait already
    } else if (encoders_.size() < static_cast<size_t>(maxWorkers_)) {
        start(job);  // every encoder is busy: one more takes it
    } else if (!queue_->push(job)) {
        // Every encoder is finishing: keep the job, in order, for the next.
        held_.push_back(job);
    }
}

void EncodePool::requestStop() {
    // With no encoders there is nothing to stop and no group tag in force: nothing is posted and
    // stopRequested_ stays as it was.
    if (!encoders_.empty()) {
        // The one message carries group_ as its tag, which isGroup lets the owner recognise when
        // it comes back.
        parts_.queue.postTagged(group_, MSG_ENCODE_STATUS, 0, EVENT_ALL_FINISHED);
        stopRequested_ = true;
    }
}

void EncodePool::stopAll() {
    for (Encoder& encoder : encoders_) {
        parts_.background.dispose(encoder);
    }
    encoders_.clear();
    // The closed queue is not reused: start makes a fresh one for the next stretch.
    queue_->close();
    held_.clear();
}

// An unknown sender, such as one already disposed of by stopAll, is ignored.
void EncodePool::workerEnded(uint32_t sender) {
    const auto ended = std::find_if(encoders_.begin(), encoders_.end(),
                                    [sender](const Encoder& e) { return e.sender == sender; });
    if (ended != encoders_.end()) {
        parts_.background.dispose(*ended);
        encoders_.erase(ended);
    }
}

void EncodePool::takeUpHeldJobs() {
    if (stopRequested_) {
        held_.clear();  // a stop is on its way: it drops the waiting tracks
        return;
    }
    // Held jobs first start new workers while there is room; a start that fails records that
    // track's encode as failed, and the loop goes on to the next.
    while (!held_.empty() && encoders_.size() < static_cast<size_t>(maxWorkers_)) {
        const TrackJob first = held_.front();
        held_.pop_front();
        start(first);  // a failed start fails only this track's encode
    }
    // The rest go into the shared queue in order while a worker is there to take them; the first
    // refusal leaves that job, and those behind it, held.
    while (!encoders_.empty() && !held_.empty() && queue_->push(held_.front())) {
        held_.pop_front();
    }
}

EncodePool::Encoder* EncodePool::find(uint32_t sender) {
    const auto found = std::find_if(encoders_.begin(), encoders_.end(),
                                    [sender](const Encoder& e) { return e.sender == sender; });
    return found == encoders_.end() ? nullptr : &*found;
}

// Example: encoders on 0-based tracks 3, 1 and 3 give {2, 4}; encoders not yet on a track are left
// out.
std::vector<int> EncodePool::tracksInProgress() const {
    std::vector<int> tracks;
    for (const Encoder& encoder : encoders_) {
        if (encoder.track != kNoTrack) {
            tracks.push_back(encoder.track + 1);
        }
    }
    std::sort(tracks.begin(), tracks.end());
    // Encoders sharing one track's segments are on that one track.
    tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
    return tracks;
}

bool EncodePool::start(const TrackJob& firstJob) {
    if (encoders_.empty()) {
        // A new stretch of encoding: stop requests for the last one, and
        // the tracks its stop dropped, are not this one's.
        group_ = parts_.tags.next();
        queue_ = std::make_shared<EncodeQueue>();
        stopRequested_ = false;
    }
    Encoder encoder;
    // Each worker gets a tag of its own, distinct from the group tag, so that find and workerEnded
    // can match its messages.
    encoder.sender = parts_.tags.next();
    encoder.channel = std::make_shared<WorkerChannel>(parts_.queue, encoder.sender, false);
    encoder.worker = parts_.factory.makeEncodeWorker();
    if (!encoder) {
        notStarted(firstJob);
        return false;
    }
    encoder.worker->setStatusWords(words_);
    encoder.worker->setOutcomes(&parts_.outcomes);
    encoder.worker->shareQueue(queue_);
    encoder.worker->setNiceIncrement(niceIncrement_);
    // A worker that was made but will not start is disposed of like an ended one, and its track is
    // failed.
    if (!encoder.worker->startWithJob(encoder.channel.get(), firstJob)) {
        parts_.background.dispose(encoder);
        notStarted(firstJob);
        return false;
    }
    // Only a started worker joins encoders_, so after a failed first start the pool stays empty
    // and the next start opens a new stretch again.
    encoders_.push_back(std::move(encoder));
    listener_.started();
    return true;
}

// The failed outcome is recorded before the listener hears of it, so it is already there when the
// owner reacts.
void EncodePool::notStarted(const TrackJob& job) {
    EncodeOutcome failed;
    failed.result = EncodeOutcome::Result::Failed;
    failed.failure = EncodeOutcome::Failure::LibraryError;
    failed.detail = "no encode worker could be started";
    parts_.outcomes.recordEncode(job.requestIndex, job.trackIndex, failed);
    listener_.notStarted(job);
}

}  // namespace tonvale::coordination
