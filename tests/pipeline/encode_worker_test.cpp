#include "pipeline/encode_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "pipeline_test_support.h"

using namespace tonvale::pipeline;
using namespace tonvale::encode;

namespace {

Posted encodeStatus(uint32_t wParam, uint32_t event) {
    return {MSG_ENCODE_STATUS, wParam, event};
}

TrackJob jobAt(const std::string& basePath, int32_t request, int32_t track, int32_t bitrate = 128) {
    TrackJob job;
    job.set(request, track, basePath, true, 30, 5, bitrate, bitrate, false, false);
    return job;
}

// A worker that takes its later jobs from a queue the test pushes into, as
// the coordinator sets its encoders up.
std::shared_ptr<EncodeQueue> shareNewQueue(EncodeWorker& worker) {
    auto queue = std::make_shared<EncodeQueue>();
    worker.shareQueue(queue);
    return queue;
}

Posted started(const TrackJob& job) {
    return encodeStatus(jobIdentity(job), EVENT_TRACK_STARTED);
}
Posted finished(const TrackJob& job) {
    return encodeStatus(jobIdentity(job), EVENT_TRACK_FINISHED);
}

TEST(EncodeWorker, EncodesOneJobWithTheExactMessagesThenFinishes) {
    ScratchDir dir;
    const TrackJob job = jobAt(dir.file("T1"), 3, 0);
    writeTestWav(job.basePath + ".wav", 2.0);
    RecordingTarget target;
    EncodeWorker worker;
    ASSERT_TRUE(worker.startWithJob(&target, job));
    ASSERT_TRUE(target.waitFor(encodeStatus(3, EVENT_ALL_FINISHED)));
    worker.stopAndJoin();

    const std::vector<Posted> all = target.messages();
    const std::vector<Posted> expected = {encodeStatus(0, EVENT_INIT), started(job), finished(job),
                                          encodeStatus(3, EVENT_ALL_FINISHED)};
    EXPECT_EQ(statusOnly(all, MSG_ENCODE_STATUS), expected);
    const auto progress = progressAfter(all, started(job), MSG_ENCODE_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), 50u);
    EXPECT_EQ(progress.back().wParam, progress.back().lParam) << "ends at the file size";
    EXPECT_GT(fileSize(job.basePath + ".mp3"), 1000u);
    EXPECT_FALSE(fileExists(job.basePath + ".wav")) << "keepWav is off";
}

TEST(EncodeWorker, JobQueuedDuringAnEncodeIsEncodedNextInTheSameRun) {
    ScratchDir dir;
    const TrackJob first = jobAt(dir.file("A1"), 0, 0);
    const TrackJob second = jobAt(dir.file("B4"), 1, 3);
    writeTestWav(first.basePath + ".wav", 2.0);
    writeTestWav(second.basePath + ".wav", 1.0);
    RecordingTarget target;
    Gate gate(started(first), anyOf(MSG_ENCODE_PROGRESS));
    EncodeWorker worker;
    const auto queue = shareNewQueue(worker);
    gate.install(target, [] { return false; });

    ASSERT_TRUE(worker.startWithJob(&target, first));
    ASSERT_TRUE(gate.waitReached());
    EXPECT_TRUE(queue->push(second));
    gate.release();
    ASSERT_TRUE(target.waitFor(encodeStatus(1, EVENT_ALL_FINISHED)));
    worker.stopAndJoin();

    const std::vector<Posted> expected = {encodeStatus(0, EVENT_INIT),
                                          started(first),
                                          finished(first),
                                          started(second),
                                          finished(second),
                                          encodeStatus(1, EVENT_ALL_FINISHED)};
    EXPECT_EQ(statusOnly(target.messages(), MSG_ENCODE_STATUS), expected);
    EXPECT_TRUE(fileExists(first.basePath + ".mp3"));
    EXPECT_TRUE(fileExists(second.basePath + ".mp3"));
}

TEST(EncodeWorker, StopDuringAnEncodeCancelsItAndTakesNoMoreJobs) {
    ScratchDir dir;
    TrackJob first = jobAt(dir.file("A1"), 2, 0);
    first.keepWav = false;  // a cancelled encode keeps the WAV all the same
    const TrackJob second = jobAt(dir.file("A2"), 2, 1);
    writeTestWav(first.basePath + ".wav", 3.0);
    writeTestWav(second.basePath + ".wav", 1.0);
    RecordingTarget target;
    Gate gate(started(first), anyOf(MSG_ENCODE_PROGRESS));
    EncodeWorker worker;
    const auto queue = shareNewQueue(worker);
    gate.install(target, [&] { return worker.isStopRequested(); });

    ASSERT_TRUE(worker.startWithJob(&target, first));
    ASSERT_TRUE(gate.waitReached());
    ASSERT_TRUE(queue->push(second));
    worker.stopAndJoin();
    EXPECT_EQ(queue->workers(), 0u) << "the stopped worker left the queue";
    EXPECT_EQ(queue->waiting(), 1u) << "the job it did not take waits for the next worker";

    const std::vector<Posted> expected = {encodeStatus(0, EVENT_INIT), started(first),
                                          finished(first), encodeStatus(2, EVENT_ALL_FINISHED)};
    EXPECT_EQ(statusOnly(target.messages(), MSG_ENCODE_STATUS), expected);
    EXPECT_FALSE(fileExists(first.basePath + ".mp3"));
    EXPECT_TRUE(fileExists(first.basePath + ".wav"));
    EXPECT_FALSE(fileExists(second.basePath + ".mp3"));
    EXPECT_TRUE(fileExists(second.basePath + ".wav"));
    EXPECT_FALSE(queue->push(jobAt(dir.file("A3"), 2, 2))) << "no worker left to take it";
}

// A failed encode is passed over like any other: started, finished, no
// progress, and the worker goes on to the next job.
TEST(EncodeWorker, FailingEncodesStillStartAndFinish) {
    struct Case {
        const char* name;
        std::string library;
        int32_t bitrate;
    };
    const Case cases[] = {{"missing library", "libno_such_encoder.so", 128},
                          {"refused bitrate", "liblame_enc.so", 100}};
    for (const Case& c : cases) {
        ScratchDir dir;
        const TrackJob first = jobAt(dir.file("F1"), 0, 0, c.bitrate);
        const TrackJob second = jobAt(dir.file("F2"), 0, 1, c.bitrate);
        writeTestWav(first.basePath + ".wav", 0.5);
        writeTestWav(second.basePath + ".wav", 0.5);
        RecordingTarget target;
        Gate gate(encodeStatus(0, EVENT_INIT),
                  [&](const Posted& p) { return p == started(first); });
        EncodeWorker worker{Mp3Encoder(c.library)};
        const auto queue = shareNewQueue(worker);
        gate.install(target, [] { return false; });
        ASSERT_TRUE(worker.startWithJob(&target, first));
        ASSERT_TRUE(gate.waitReached());
        EXPECT_TRUE(queue->push(second));
        gate.release();
        ASSERT_TRUE(target.waitFor(encodeStatus(0, EVENT_ALL_FINISHED)));
        worker.stopAndJoin();

        const std::vector<Posted> expected = {encodeStatus(0, EVENT_INIT),
                                              started(first),
                                              finished(first),
                                              started(second),
                                              finished(second),
                                              encodeStatus(0, EVENT_ALL_FINISHED)};
        EXPECT_EQ(target.messages(), expected) << c.name;
        EXPECT_TRUE(fileExists(first.basePath + ".wav")) << c.name;
    }
}

TEST(EncodeWorker, JobQueuedAfterTheWorkerRanOutIsRefused) {
    ScratchDir dir;
    const TrackJob job = jobAt(dir.file("E1"), 4, 0);
    writeTestWav(job.basePath + ".wav", 0.5);
    RecordingTarget target;
    EncodeWorker worker;
    const auto queue = shareNewQueue(worker);
    ASSERT_TRUE(worker.startWithJob(&target, job));
    ASSERT_TRUE(target.waitFor(encodeStatus(4, EVENT_ALL_FINISHED)));

    const TrackJob late = jobAt(dir.file("E2"), 4, 1);
    writeTestWav(late.basePath + ".wav", 0.5);
    EXPECT_FALSE(queue->push(late));
    worker.stopAndJoin();
    EXPECT_EQ(target.messages().back(), encodeStatus(4, EVENT_ALL_FINISHED));
    EXPECT_FALSE(fileExists(late.basePath + ".mp3"));
    EXPECT_TRUE(fileExists(late.basePath + ".wav"));
}

// A worker never started still counts as one that takes jobs until it ends,
// so that nothing queued for it meanwhile is lost.
TEST(EncodeWorker, ProgressCallbackAnswersFalseOnceStopped) {
    EXPECT_TRUE(EncodeWorker::progressCallback(1, 2, nullptr));
    std::shared_ptr<EncodeQueue> queue;
    {
        EncodeWorker worker;
        queue = shareNewQueue(worker);
        EXPECT_TRUE(EncodeWorker::progressCallback(1, 2, worker.callbackData()));
        EXPECT_TRUE(queue->push(TrackJob{}));
        worker.stopAndJoin();
        EXPECT_FALSE(EncodeWorker::progressCallback(1, 2, worker.callbackData()));
        worker.setStatusWords({"<initing>", "<done>", "track"});
        EXPECT_EQ(worker.statusText(STATUS_INIT, 0), "<initing>");
    }
    EXPECT_EQ(queue->workers(), 0u) << "the ended worker left the queue";
    EXPECT_FALSE(queue->push(TrackJob{}));
}

// The user-interface thread queues jobs while the worker runs out of work on
// its own thread. Every job must be encoded exactly once or refused, and once
// one is refused so is every later one.
TEST(EncodeWorker, EveryQueuedJobIsEitherEncodedOnceOrRefused) {
    ScratchDir dir;
    constexpr int kRounds = 150;
    constexpr int kMaxJobs = 40;
    for (int round = 0; round < kRounds; ++round) {
        RecordingTarget target;
        // No WAV files: each encode fails at once, so the worker races
        // through its jobs and the pushes meet its decision to finish.
        EncodeWorker worker;
        const auto queue = shareNewQueue(worker);
        std::vector<uint32_t> accepted = {jobIdentity(jobAt(dir.file("x"), round, 0))};
        ASSERT_TRUE(worker.startWithJob(&target, jobAt(dir.file("x"), round, 0)));
        bool refused = false;
        for (int track = 1; track < kMaxJobs; ++track) {
            const TrackJob job = jobAt(dir.file("x"), round, track);
            const bool ok = queue->push(job);
            if (ok) {
                ASSERT_FALSE(refused) << "accepted after a refusal, round " << round;
                accepted.push_back(jobIdentity(job));
            }
            refused = refused || !ok;
            if (track % 4 == 0) {
                std::this_thread::yield();
            }
        }
        ASSERT_TRUE(target.waitFor(encodeStatus(round, EVENT_ALL_FINISHED)));
        worker.stopAndJoin();

        std::vector<uint32_t> encoded;
        for (const Posted& p : target.messages()) {
            if (p.lParam == EVENT_TRACK_STARTED) {
                encoded.push_back(p.wParam);
            }
        }
        ASSERT_EQ(encoded, accepted) << "round " << round;
    }
}

// The queue that several encoders share: a job is queued only while some
// worker has not left, a worker that finds nothing leaves in the same step,
// and a closed queue drops what waits and takes nothing more.
TEST(EncodeQueue, TakesJobsOnlyWhileAWorkerStays) {
    EncodeQueue queue;
    TrackJob job;
    EXPECT_FALSE(queue.push(jobAt("a", 0, 0))) << "no worker to take it";
    queue.join();
    queue.join();
    EXPECT_TRUE(queue.push(jobAt("a", 0, 0)));
    EXPECT_TRUE(queue.push(jobAt("a", 0, 1)));
    ASSERT_TRUE(queue.takeOrLeave(job));
    EXPECT_EQ(job.trackIndex, 0);
    ASSERT_TRUE(queue.takeOrLeave(job));
    EXPECT_EQ(job.trackIndex, 1);
    EXPECT_FALSE(queue.takeOrLeave(job)) << "nothing waits: the worker leaves";
    EXPECT_EQ(queue.workers(), 1u);
    EXPECT_TRUE(queue.push(jobAt("a", 0, 2))) << "the other worker still takes jobs";
    queue.close();
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_FALSE(queue.push(jobAt("a", 0, 3)));
    queue.leave();
    queue.leave();  // leaving twice takes no one else along
    EXPECT_EQ(queue.workers(), 0u);
}

// Three workers on one queue while the user-interface thread keeps queueing:
// every job queued is encoded by exactly one of them, and the ones refused
// were refused only once every worker had left. Built under
// ThreadSanitizer in CI.
TEST(EncodeWorker, WorkersSharingAQueueEncodeEachJobOnce) {
    ScratchDir dir;
    constexpr int kRounds = 60;
    constexpr int kWorkers = 3;
    constexpr int kMaxJobs = 30;
    for (int round = 0; round < kRounds; ++round) {
        RecordingTarget target;
        auto queue = std::make_shared<EncodeQueue>();
        std::vector<std::unique_ptr<EncodeWorker>> workers;
        std::multiset<uint32_t> accepted;
        for (int w = 0; w < kWorkers; ++w) {
            // No WAV files: each encode fails at once, so the workers race
            // through the queue and meet the pushes at their decision to go.
            workers.push_back(std::make_unique<EncodeWorker>());
            workers.back()->shareQueue(queue);
            const TrackJob first = jobAt(dir.file("x"), round, w);
            accepted.insert(jobIdentity(first));
            ASSERT_TRUE(workers.back()->startWithJob(&target, first));
        }
        for (int track = kWorkers; track < kMaxJobs; ++track) {
            const TrackJob job = jobAt(dir.file("x"), round, track);
            if (queue->push(job)) {
                accepted.insert(jobIdentity(job));
            } else {
                EXPECT_EQ(queue->workers(), 0u) << "refused while a worker stays, round " << round;
            }
            if (track % 3 == 0) {
                std::this_thread::yield();
            }
        }
        // Every worker runs out of jobs and ends by itself.
        const auto allEnded = [&] {
            const std::vector<Posted> status = target.only(MSG_ENCODE_STATUS);
            return std::count(status.begin(), status.end(),
                              encodeStatus(round, EVENT_ALL_FINISHED)) == kWorkers;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!allEnded() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(allEnded()) << "round " << round;
        for (auto& worker : workers) {
            worker->stopAndJoin();
        }
        EXPECT_EQ(queue->waiting(), 0u);
        std::multiset<uint32_t> encoded;
        for (const Posted& p : target.messages()) {
            if (p.message == MSG_ENCODE_STATUS && p.lParam == EVENT_TRACK_STARTED) {
                encoded.insert(p.wParam);
            }
        }
        ASSERT_EQ(encoded, accepted) << "round " << round;
    }
}

}  // namespace
