/*
 * Keeps, under one mutex, a record per request and track of its rip, encode and aftercare results,
 * and one aftercare note per request. Each record call fills one member of a record, so these
 * results may arrive in any order, and readers get copies.
 */
#include "track_outcomes.h"

#include <cstdint>

using namespace tonvale::encode;
using namespace tonvale::rip;

namespace tonvale::pipeline {

void TrackOutcomes::recordRip(int32_t requestIndex, int32_t trackIndex, RipOutcome outcome) {
    const std::lock_guard guard(lock_);
    // operator[] creates an empty record for a pair seen the first time, so recording one member
    // leaves the others as they were.
    outcomes_[{requestIndex, trackIndex}].rip = std::move(outcome);
}

void TrackOutcomes::recordEncode(int32_t requestIndex, int32_t trackIndex, EncodeOutcome outcome) {
    const std::lock_guard guard(lock_);
    outcomes_[{requestIndex, trackIndex}].encode = std::move(outcome);
}

TrackOutcome TrackOutcomes::of(int32_t requestIndex, int32_t trackIndex) const {
    const std::lock_guard guard(lock_);
    const auto found = outcomes_.find({requestIndex, trackIndex});
    return found == outcomes_.end() ? TrackOutcome{} : found->second;
}

void TrackOutcomes::recordAftercare(int32_t requestIndex, int32_t trackIndex, std::any note) {
    const std::lock_guard guard(lock_);
    outcomes_[{requestIndex, trackIndex}].aftercare = std::move(note);
}

void TrackOutcomes::recordRunAftercare(int32_t requestIndex, std::any note) {
    const std::lock_guard guard(lock_);
    runs_[requestIndex] = std::move(note);
}

std::any TrackOutcomes::runAftercareOf(int32_t requestIndex) const {
    const std::lock_guard guard(lock_);
    const auto found = runs_.find(requestIndex);
    return found == runs_.end() ? std::any() : found->second;
}

std::optional<int32_t> TrackOutcomes::discLostAt(int32_t requestIndex) const {
    const std::lock_guard guard(lock_);
    // Keys sort by request, then track, so lower_bound at INT32_MIN starts at the request's lowest
    // track. The loop stops at the first key of another request and returns the lowest track whose
    // rip lost the disc.
    for (auto it = outcomes_.lower_bound({requestIndex, INT32_MIN});
         it != outcomes_.end() && it->first.first == requestIndex; ++it) {
        if (it->second.rip && it->second.rip->lostTheDisc()) {
            return it->first.second;
        }
    }
    return std::nullopt;
}

}  // namespace tonvale::pipeline
