/*
 * Keeps, for each track, its weight, the fraction done and whether it has ended, and sums them
 * into bytes done, bytes left and the share done. progress only ever raises a track's fraction,
 * while end sets it once for good. So a track's share may drop when it ends, but no later call
 * changes it.
 */
#include "stage_tally.h"

#include <algorithm>
#include <cmath>

namespace tonvale::coordination {

namespace {

double clamped(double done) {
    // NaN or infinite input counts as nothing done; any other value is held to 0..1.
    return std::isfinite(done) ? std::clamp(done, 0.0, 1.0) : 0.0;
}

}  // namespace

void StageTally::reset(const std::vector<uint64_t>& weights) {
    const bool weightless =
        std::all_of(weights.begin(), weights.end(), [](uint64_t weight) { return weight == 0; });
    tracks_.assign(weights.size(), Track{});
    for (size_t i = 0; i < weights.size(); ++i) {
        // When all weights are 0, giving each track weight 1 makes them count equally instead of
        // summing to no work.
        tracks_[i].weight = weightless ? 1.0 : static_cast<double>(weights[i]);
    }
}

StageTally::Track* StageTally::find(int32_t track) {
    return track >= 0 && static_cast<size_t>(track) < tracks_.size() ? &tracks_[track] : nullptr;
}

const StageTally::Track* StageTally::find(int32_t track) const {
    return track >= 0 && static_cast<size_t>(track) < tracks_.size() ? &tracks_[track] : nullptr;
}

void StageTally::progress(int32_t track, double done) {
    if (Track* t = find(track); t != nullptr && !t->ended) {
        t->done = std::max(t->done, clamped(done));
    }
}

void StageTally::end(int32_t track, double done) {
    if (Track* t = find(track); t != nullptr && !t->ended) {
        t->done = clamped(done);
        t->ended = true;
    }
}

bool StageTally::hasEnded(int32_t track) const {
    const Track* t = find(track);
    return t != nullptr && t->ended;
}

double StageTally::weight(int32_t track) const {
    const Track* t = find(track);
    return t != nullptr ? t->weight : 0.0;
}

double StageTally::remainingBytes(int32_t track) const {
    const Track* t = find(track);
    return t != nullptr && !t->ended ? t->weight * (1.0 - t->done) : 0.0;
}

double StageTally::doneBytes() const {
    double bytes = 0;
    for (const Track& t : tracks_) {
        bytes += t.weight * t.done;
    }
    return bytes;
}

double StageTally::remainingBytes() const {
    double bytes = 0;
    for (const Track& t : tracks_) {
        // The unfinished rest of an ended track drops out of the work left, so it no longer holds
        // back fractionDone.
        bytes += t.ended ? 0.0 : t.weight * (1.0 - t.done);
    }
    return bytes;
}

double StageTally::fractionDone() const {
    const double done = doneBytes();
    const double all = done + remainingBytes();
    // Example: weights 100 and 300, the first ended at 1, the second in progress at 0.5. Done is
    // 250, left is 150, so the share is 0.625.
    return all > 0 ? done / all : 0.0;
}

}  // namespace tonvale::coordination
