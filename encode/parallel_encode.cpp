/*
 * Encodes one WAV's segments on worker threads and then joins them. Each segment thread records
 * its bytes in its own SegmentRun through segmentProgress. The calling thread polls every run,
 * sums the bytes for the caller's progress callback, and sets a shared cancel flag that each
 * segment reads on its next progress call. Once every run has finished, the threads are joined;
 * then either the segment files are removed and the deciding outcome is reported, or the files are
 * handed to joinSegments.
 */
#include "parallel_encode.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/audio_format.h"
#include "segmented_encode.h"

namespace tonvale::encode {

namespace {

// One segment's encode, as its thread and the calling thread share it.
struct SegmentRun {
    // Bytes done so far within this segment: written by the segment thread, summed by the calling
    // thread.
    std::atomic<uint32_t> done{0};  // bytes
    std::atomic<bool> finished{false};
    const std::atomic<bool>* cancelled = nullptr;
    EncodeOutcome outcome;  // the segment thread's until `finished`
};

// Stores the segment's bytes, and answers false once the calling thread has set the shared cancel
// flag.
bool segmentProgress(uint32_t done, int32_t, void* userData) {
    auto* run = static_cast<SegmentRun*>(userData);
    run->done = done;
    return !*run->cancelled;
}

}  // namespace

int encodeOnThreads(const Mp3Encoder& encoder, const EncodeParams& params, int threads) {
    const std::vector<SegmentRange> ranges =
        threads < 2 ? std::vector<SegmentRange>()
                    : planWavSegments(params.basePath + ".wav", threads);
    // Fewer than two ranges covers one thread, a WAV that cannot be sized, and one too short to
    // split.
    if (ranges.size() < 2 || !encoder.loadLibrary()) {
        return encoder.encode(params);
    }
    // Four bytes per pair after the header; planWavSegments refuses files over the int32 maximum,
    // so this total fits the int32 passed to progress.
    const uint64_t size = tonvale::common::kWavHeaderSize + ranges.back().endPair * 4;
    std::atomic<bool> cancelled{false};
    // Held by pointer because atomics cannot be moved, and because each thread keeps its run's
    // address.
    std::vector<std::unique_ptr<SegmentRun>> runs;
    std::vector<std::string> paths;
    for (size_t k = 0; k < ranges.size(); ++k) {
        runs.push_back(std::make_unique<SegmentRun>());
        runs.back()->cancelled = &cancelled;
        paths.push_back(segmentFilePath(params.basePath, k));
    }
    const auto encodeSegment = [&](size_t k) {
        EncodeParams segment = params;
        segment.progress = &segmentProgress;
        segment.userData = runs[k].get();
        segment.outcome = &runs[k]->outcome;
        encoder.encodeSegment(segment, ranges[k], paths[k]);
        runs[k]->finished = true;
    };
    std::vector<std::thread> workers;
    for (size_t k = 0; k < ranges.size(); ++k) {
        try {
            workers.emplace_back(encodeSegment, k);
        } catch (const std::system_error&) {
            // Run inline, this segment finishes before the next one is started, and no progress is
            // reported while it runs.
            encodeSegment(k);  // no thread to spare: this one does it
        }
    }
    const auto allFinished = [&] {
        for (const auto& run : runs) {
            if (!run->finished) {
                return false;
            }
        }
        return true;
    };
    // Polled rather than waited on: the first report comes 50 ms in, and after a cancel the loop
    // keeps running and reporting until every segment has stopped.
    while (!allFinished()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint64_t done = tonvale::common::kWavHeaderSize;
        for (const auto& run : runs) {
            done += run->done;
        }
        if (params.progress != nullptr &&
            !params.progress(static_cast<uint32_t>(done), static_cast<int32_t>(size),
                             params.userData)) {
            cancelled = true;
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // A failed segment tells the encode's failure, else a cancelled one its
    // cancel; neither leaves a segment behind.
    std::vector<EncodeOutcome> outcomes;
    for (const auto& run : runs) {
        outcomes.push_back(run->outcome);
    }
    const EncodeOutcome* problem = segmentsProblem(outcomes);
    if (problem != nullptr) {
        for (const std::string& path : paths) {
            std::remove(path.c_str());
        }
        if (params.outcome != nullptr) {
            *params.outcome = *problem;
        }
        // A failure returns -1, a cancel 0.
        return problem->result == EncodeOutcome::Result::Failed ? -1 : 0;
    }
    EncodeParams join = params;
    // The join itself runs without progress reports.
    join.progress = nullptr;
    return encoder.joinSegments(join, paths);
}

}  // namespace tonvale::encode
