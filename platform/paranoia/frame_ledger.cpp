#include "frame_ledger.h"

#include <algorithm>
#include <utility>

FrameLedger::FrameLedger(FrameSource source, int maxRetries, StopCheck stopRequested)
    : source_(std::move(source)),
      allowedFailures_(std::max(maxRetries, 0) + 1),
      stopRequested_(std::move(stopRequested)) {}

uint32_t FrameLedger::readPrefix(uint32_t from, uint32_t count, uint8_t* out) {
    uint32_t got = 0;
    while (got < count && !stopped_) {
        const uint32_t at = from + got;
        if (givenUp(at)) {
            break;
        }
        // A run up to the next frame that is read alone.
        uint32_t run = 1;
        if (!readAlone(at)) {
            const uint32_t longest = std::min(count - got, kMostFramesPerCommand);
            while (run < longest && !readAlone(at + run)) {
                ++run;
            }
        }
        const uint32_t read = readRun(at, run, out + size_t{got} * kFrameBytes);
        got += read;
        if (read < run) {
            break;
        }
    }
    return got;
}

bool FrameLedger::givenUp(uint32_t frame) const {
    const auto record = records_.find(frame);
    return record != records_.end() && record->second.failures >= allowedFailures_;
}

bool FrameLedger::failedLast(uint32_t frame) const {
    const auto record = records_.find(frame);
    return record != records_.end() && record->second.failedLast;
}

bool FrameLedger::readAlone(uint32_t frame) const {
    if (failedLast(frame)) {
        return true;
    }
    // A read that starts just past a frame that failed most likely starts
    // inside the same stretch: alone, a failure costs one command instead of
    // a halving.
    const uint32_t near = frame >= kNearFrames ? frame - kNearFrames : 0;
    for (auto record = records_.lower_bound(near);
         record != records_.end() && record->first < frame; ++record) {
        if (record->second.failedLast) {
            return true;
        }
    }
    return false;
}

bool FrameLedger::command(uint32_t from, uint32_t count, uint8_t* out) {
    if (stopped_ || (stopRequested_ && stopRequested_())) {
        stopped_ = true;
        return false;
    }
    return source_(from, count, out);
}

void FrameLedger::noteFailures(uint32_t frame, int failures) {
    Record& record = records_[frame];
    record.failures += failures;
    record.failedLast = true;
}

void FrameLedger::noteRead(uint32_t from, uint32_t count) {
    for (auto record = records_.lower_bound(from);
         record != records_.end() && record->first < uint64_t{from} + count; ++record) {
        record->second.failedLast = false;
    }
}

uint32_t FrameLedger::readRun(uint32_t from, uint32_t count, uint8_t* out) {
    if (command(from, count, out)) {
        noteRead(from, count);
        return count;
    }
    if (stopped_) {
        return 0;
    }
    // A drive fails a whole read for one bad frame in it: halving finds the
    // first. Every read that failed on the way covered it, and counts as one
    // of its failures, so that no failed command goes uncounted.
    int failures = 1;
    uint32_t good = 0;     // frames known to read, already in `out`
    uint32_t bad = count;  // a read this long fails
    while (bad - good > 1) {
        const uint32_t middle = good + (bad - good) / 2;
        if (command(from + good, middle - good, out + size_t{good} * kFrameBytes)) {
            noteRead(from + good, middle - good);
            good = middle;
        } else if (stopped_) {
            return good;
        } else {
            bad = middle;
            ++failures;
        }
    }
    noteFailures(from + good, failures);
    return good;
}
