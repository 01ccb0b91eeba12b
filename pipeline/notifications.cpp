/*
 * Packs and unpacks the job identity carried in status messages, classifies status messages as
 * they are received, turns progress into bar positions and throttles it, builds status texts, and
 * posts each worker's messages through its target. On the posting side, WorkerNotifier resets its
 * throttle when a track or the reel starts, so each new stretch of progress is reported from its
 * first value.
 */
#include "notifications.h"

#include <cmath>

namespace tonvale::pipeline {

uint32_t JobIdentity::pack() const {
    return (static_cast<uint32_t>(track) & 0xFFFFu) << 16 |
           (static_cast<uint32_t>(request) & 0xFFFFu);
}

JobIdentity JobIdentity::unpack(uint32_t wParam) {
    // The track's 16 bits are signed: the hidden track before track 1 has
    // index -1.
    return {static_cast<int32_t>(wParam & 0xFFFFu),
            static_cast<int32_t>(static_cast<int16_t>(wParam >> 16))};
}

uint32_t jobIdentity(const TrackJob& job) {
    return JobIdentity{job.requestIndex, job.trackIndex}.pack();
}

uint32_t allFinishedParam(int32_t requestIndex) {
    return JobIdentity{requestIndex, 0}.pack();
}

StatusMessage classifyStatus(uint32_t wParam, uint32_t lParam) {
    const uint16_t low = static_cast<uint16_t>(lParam & 0xFFFFu);
    const uint16_t high = static_cast<uint16_t>(lParam >> 16);
    // Checked before the high half: EVENT_ALL_FINISHED (0xFFFFFFFF) has both halves all ones,
    // while EVENT_TRACK_FINISHED (0xFFFFFFFE) has only its high half so.
    if (low == 0xFFFF) {
        return {StatusEvent::AllFinished, 0, 0};
    }
    if (high == 0xFFFF) {
        return {StatusEvent::TrackFinished, 0, 0};
    }
    // For EVENT_TRACK_STARTED the word is 0xFFFE (STATUS_TRACK); a wParam holding track index 2
    // gives number 3.
    return {StatusEvent::StatusChange, high, JobIdentity::unpack(wParam).track + 1};
}

namespace {

double percentOf(uint32_t done, int32_t total) {
    return static_cast<double>(done) * 100.0 / static_cast<double>(total);
}

}  // namespace

int progressBarPosition(uint32_t done, int32_t total) {
    const double percent = percentOf(done, total);
    // 0 of 0 gives not-a-number, which isfinite turns away as well.
    if (!std::isfinite(percent) || percent <= 0.0) {  // some of 0 shows as 0 too
        return 0;
    }
    if (percent > 100.0) {
        return 100;
    }
    return static_cast<int>(percent);
}

bool ProgressThrottle::admit(uint32_t done, int32_t total) {
    const double percent = percentOf(done, total);
    // Not-a-number (0 of 0) compares false and is never posted; +inf (some of
    // 0) is posted once, then nothing is more than 2 points above it.
    if (percent - 2.0 > static_cast<double>(lastPercent_)) {
        lastPercent_ = static_cast<float>(percent);
        return true;
    }
    return false;
}

std::optional<std::string> StatusText::update(uint16_t word, int32_t number) {
    switch (word) {
        case STATUS_QUERY:
            break;
        case STATUS_INIT:
            status_ = words_.initing;
            break;
        case STATUS_DONE:
            status_ = words_.done;
            break;
        case STATUS_TRACK:
            status_ = words_.track + " " + std::to_string(number);
            break;
        case STATUS_REEL:
            status_ = words_.reel;
            break;
        default:
            return std::nullopt;
    }
    return status_;
}

void WorkerNotifier::postStatus(uint32_t wParam, uint32_t event) const {
    if (target_ != nullptr) {
        target_->post(statusMessage_, wParam, event);
    }
}

void WorkerNotifier::postTrackStarted(const TrackJob& job) {
    throttle_.beginTrack();
    postStatus(jobIdentity(job), EVENT_TRACK_STARTED);
}

void WorkerNotifier::postTrackFinished(const TrackJob& job) const {
    postStatus(jobIdentity(job), EVENT_TRACK_FINISHED);
}

void WorkerNotifier::postAllFinished(int32_t requestIndex) const {
    postStatus(allFinishedParam(requestIndex), EVENT_ALL_FINISHED);
}

void WorkerNotifier::postReelStarted(int32_t requestIndex) {
    throttle_.beginTrack();
    postStatus(allFinishedParam(requestIndex), EVENT_REEL);
}

void WorkerNotifier::progress(uint32_t done, int32_t total) {
    if (throttle_.admit(done, total) && target_ != nullptr) {
        // The total goes out as its bit pattern, so a negative total arrives as a large unsigned
        // value.
        target_->post(progressMessage_, done, static_cast<uint32_t>(total));
    }
}

}  // namespace tonvale::pipeline
