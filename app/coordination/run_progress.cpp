/*
 * Passes per-track rip and encode progress of the latest request to the view. It remembers how far
 * the rip worker is into its current track. It also keeps an encode tally, weighted by each
 * track's audio bytes, for the overall encode bar. Notices about earlier requests are dropped,
 * because only the last request in the list counts as current.
 */
#include "run_progress.h"

#include "pipeline/track_audio.h"

using namespace tonvale::pipeline;

namespace tonvale::coordination {

void RunProgress::reset() {
    ripTrack_ = -1;
    ripDone_ = 0;
}

void RunProgress::ripTrackStarted(int32_t track) {
    ripTrack_ = track;
    ripDone_ = 0;
    view_.trackProgress(Stage::Rip, ripTrack_, 0, false);
}

void RunProgress::ripProgress(double done) {
    ripDone_ = done;
    view_.trackProgress(Stage::Rip, ripTrack_, ripDone_, false);
}

void RunProgress::ripTrackEnded(int32_t requestIndex, int32_t track, bool ripped) {
    if (!isCurrent(requestIndex)) {
        return;  // a run before this one
    }
    // A ripped track shows 1. A track that ended unripped keeps the fraction it reached if it was
    // the one in progress, else it shows 0.
    view_.trackProgress(Stage::Rip, track, ripped ? 1.0 : (track == ripTrack_ ? ripDone_ : 0.0),
                        true);
    if (!ripped) {
        encodeTrackEnded(requestIndex, track, 0.0);  // it will not be encoded
    }
}

void RunProgress::encodeTrackEnded(int32_t requestIndex, int32_t track, double done) {
    if (!isCurrent(requestIndex)) {
        return;
    }
    encodeTally(requestIndex).end(track, done);
    view_.trackProgress(Stage::Encode, track, done, true);
}

int RunProgress::encodeBar(const EncodePool& pool) {
    if (pool.empty()) {
        return 0;
    }
    StageTally& tally = encodeTally(static_cast<int32_t>(requests_.size()) - 1);
    for (const EncodePool::Encoder& encoder : pool.encoders()) {
        tally.progress(encoder.track, encoder.done);
    }
    return static_cast<int>(tally.fractionDone() * 100.0);
}

StageTally& RunProgress::encodeTally(int32_t requestIndex) {
    // The tally is rebuilt only when the request changes, so progress for the same request builds
    // up. An out-of-range index gets the existing tally unchanged.
    if (requestIndex != tallyRequest_ && requestIndex >= 0 &&
        static_cast<size_t>(requestIndex) < requests_.size()) {
        const RipRequest& request = requests_[requestIndex];
        std::vector<uint64_t> weights;
        for (size_t i = 0; i < request.jobs.size(); ++i) {
            weights.push_back(trackAudioBytes(request, static_cast<int32_t>(i)));
        }
        encodeTally_.reset(weights);
        tallyRequest_ = requestIndex;
    }
    return encodeTally_;
}

}  // namespace tonvale::coordination
