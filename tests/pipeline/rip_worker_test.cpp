/*
 * Drives RipWorker against a scripted fake drive and checks what it leaves behind: the WAV files
 * on disk, the exact status messages a RecordingTarget captured, the per-track results gathered in
 * a TrackOutcomes, and the drive's handle and read counters. Most tests follow one order. They
 * build a DriveScript, call startWithRequest, wait for EVENT_ALL_FINISHED with the request's
 * index, then call stopAndJoin before reading request.jobs, the outcomes or the counters, which
 * the worker thread writes. Fake aftercares note which steps they were called for, so the tests
 * can check the order. Gate holds the worker at an exact message to time a stop.
 */
#include "pipeline/rip_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "pipeline/track_outcomes.h"
#include "pipeline_test_support.h"
#include "rip/wav_header.h"
#include "tests/fakes/scripted_drive.h"

using namespace tonvale::pipeline;
using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

using fake::DriveScript;
using fake::ScriptedDrive;

constexpr uint32_t kTrackFrames = 60;  // three reads of 26 frames

// The event is in lParam. wParam is 0 for EVENT_INIT, the request index for run-wide events and a
// job identity for track events.
Posted ripStatus(uint32_t wParam, uint32_t event) {
    return {MSG_RIP_STATUS, wParam, event};
}

// The wParam the tests expect on a track's status messages: the jobIdentity of a job that carries
// only the request index and the track index.
uint32_t identity(int32_t request, int32_t track) {
    TrackJob job;
    job.requestIndex = request;
    job.trackIndex = track;
    return jobIdentity(job);
}

// An aftercare that notes every call: each track's note is its number and
// the result its rip had; the run's, whether it was stopped.
struct NotingAftercare final : TrackAftercare {
    // Returned by filesOfTheRun, so a test can put the aftercare's own output files in the way of
    // a run.
    std::vector<std::string> files;
    // runStep answers this for every track; with None the tests expect finishRun never to be
    // called.
    RunStep step = RunStep::None;
    // Marks track 1 as Failed after its note is taken, so the note keeps the rip's own result
    // while the outcome shows the change.
    bool failSecondTrack = false;
    std::vector<std::string>* calls = nullptr;  // where the calls are noted, if anywhere

    std::vector<std::string> filesOfTheRun(const std::vector<TrackJob>&) const override {
        return files;
    }
    bool prepareTrack(CdDrive&, const TrackJob& job, RipParams&, ProgressCallback, void*,
                      std::any&) override {
        note("prepare " + std::to_string(job.trackIndex));
        // Always succeeds, so every audio track goes on to be ripped.
        return true;
    }
    std::any finishTrack(const TrackJob& job, RipOutcome& rip, std::any) override {
        note("finish " + std::to_string(job.trackIndex));
        // Taken before any change to rip.result, so the stored note shows what the rip itself
        // produced.
        const std::pair<int32_t, RipOutcome::Result> seen{job.trackIndex, rip.result};
        if (failSecondTrack && job.trackIndex == 1) {
            rip.result = RipOutcome::Result::Failed;
        }
        return seen;
    }
    RunStep runStep(const TrackJob&) const override { return step; }
    std::any finishRun(const TrackJob&, bool stopped, ProgressCallback, void*) override {
        note("run");
        // Returning the flag lets a test read from runAftercareOf whether the run was stopped.
        return stopped;
    }
    void note(std::string call) {
        if (calls != nullptr) {
            calls->push_back(std::move(call));
        }
    }
};

// A request as every test here makes it: the lookups off, so that no test
// asks the network.
RipRequest offlineRequest() {
    RipRequest request;
    // With lookups off, a run goes straight from the table of contents to the reads.
    request.lookup.enabled = false;
    return request;
}

RipRequest wholeTrackRequest(const std::string& basePath, int32_t requestIndex) {
    RipRequest request = offlineRequest();
    // The third argument asks for whole tracks; the second argument is the prefix that each
    // track's 1-based number is appended to.
    request.set(requestIndex, basePath, true, 30, 5, 128, 160, false, true);
    return request;
}

struct NoDiscCase {
    const char* name;
    DriveScript script;
    // Handles the worker is expected to open and close: 0 when there is no drive, 1 when a drive
    // is there but nothing can be ripped.
    int handlesOpened;
    // Names each case in the test output.
    friend void PrintTo(const NoDiscCase& c, std::ostream* out) { *out << c.name; }
};

class RipWorkerWithoutDisc : public ::testing::TestWithParam<NoDiscCase> {};

TEST_P(RipWorkerWithoutDisc, PostsInitReturnsFalseAndReleasesTheDrive) {
    ScriptedDrive drive(GetParam().script);
    RecordingTarget target;
    RipRequest request = wholeTrackRequest("unused/P", 0);
    {
        RipWorker worker(drive.api());
        EXPECT_FALSE(worker.startWithRequest(&target, request));
        // Checked inside the scope, while the worker still exists, so the drive must be released
        // by the failed start itself and not by the destructor.
        EXPECT_EQ(drive.counters().handlesClosed, GetParam().handlesOpened)
            << "released before startWithRequest returns";
        worker.stopAndJoin();  // no thread: returns at once
    }
    // The failed start still posts EVENT_INIT with wParam 0 and nothing else.
    EXPECT_EQ(target.messages(), std::vector<Posted>{ripStatus(0, EVENT_INIT)});
    EXPECT_TRUE(request.jobs.empty());
    EXPECT_EQ(drive.counters().handlesOpened, GetParam().handlesOpened);
    EXPECT_EQ(drive.counters().handlesClosed, GetParam().handlesOpened);
    EXPECT_EQ(drive.counters().readAttempts, 0);
}

DriveScript withoutDrive() {
    DriveScript script;
    // No drive is found, so no handle is ever opened.
    script.hasDrive = false;
    return script;
}
DriveScript withoutDisc() {
    DriveScript script;
    // The drive opens but its table of contents cannot be read.
    script.tocFails = true;
    return script;
}

INSTANTIATE_TEST_SUITE_P(Cases, RipWorkerWithoutDisc,
                         ::testing::Values(NoDiscCase{"no_drive", withoutDrive(), 0},
                                           NoDiscCase{"no_disc", withoutDisc(), 1},
                                           NoDiscCase{"no_tracks",
                                                      ScriptedDrive::evenDisc(0, kTrackFrames), 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RipWorker, RipsEveryTrackInOrderWithTheExactMessages) {
    ScratchDir dir;
    ScriptedDrive drive(ScriptedDrive::evenDisc(3, kTrackFrames));
    RecordingTarget target;
    RipRequest request = wholeTrackRequest(dir.file("P"), 5);
    RipWorker worker(drive.api());
    ASSERT_TRUE(worker.startWithRequest(&target, request));
    // request.jobs and the files are written by the worker thread, so they are read only after
    // this wait and the join.
    ASSERT_TRUE(target.waitFor(ripStatus(5, EVENT_ALL_FINISHED)));
    worker.stopAndJoin();

    ASSERT_EQ(request.jobs.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(request.jobs[i].trackIndex, i);
        EXPECT_EQ(request.jobs[i].requestIndex, 5);
        // The prefix plus the 1-based track number: track index 0 writes P1.
        EXPECT_EQ(request.jobs[i].basePath, dir.file("P") + std::to_string(i + 1));
        const std::string wav = request.jobs[i].basePath + ".wav";
        // Exact size: the header plus 60 frames, with nothing padded or cut.
        EXPECT_EQ(fileSize(wav), kWavHeaderSize + kTrackFrames * kBytesPerCdFrame) << wav;
    }

    const std::vector<Posted> all = target.messages();
    const std::vector<Posted> expected = {
        ripStatus(0, EVENT_INIT),
        ripStatus(identity(5, 0), EVENT_TRACK_STARTED),
        ripStatus(identity(5, 0), EVENT_TRACK_FINISHED),
        ripStatus(identity(5, 1), EVENT_TRACK_STARTED),
        ripStatus(identity(5, 1), EVENT_TRACK_FINISHED),
        ripStatus(identity(5, 2), EVENT_TRACK_STARTED),
        ripStatus(identity(5, 2), EVENT_TRACK_FINISHED),
        ripStatus(5, EVENT_ALL_FINISHED),
    };
    EXPECT_EQ(statusOnly(all, MSG_RIP_STATUS), expected);
    for (int32_t i = 0; i < 3; ++i) {
        const auto progress =
            progressAfter(all, ripStatus(identity(5, i), EVENT_TRACK_STARTED), MSG_RIP_PROGRESS);
        ASSERT_FALSE(progress.empty()) << "track " << i;
        // The last report has done equal to total.
        EXPECT_EQ(progress.back().wParam, progress.back().lParam) << "ends at 100 %";
        // Reports are thinned, so a track sends at most 50 of them.
        EXPECT_LE(progress.size(), 50u);
    }
    // One handle serves the whole run.
    EXPECT_EQ(drive.counters().handlesOpened, 1);
    EXPECT_EQ(drive.counters().handlesClosed, 1);
    EXPECT_EQ(drive.counters().badHandleCalls, 0);
}

// The worker hands every track to its aftercare after the rip (a data
// track without preparing it) and records the note it returns, and a failure
// it makes, before the track's EVENT_TRACK_FINISHED; the run's last step is
// done, and announced, only as the aftercare asks.
TEST(RipWorker, HandsEveryTrackAndTheRunToItsAftercareAndRecordsTheirNotes) {
    using Step = TrackAftercare::RunStep;
    struct Case {
        const char* name;
        Step step;
        bool announced;
    } cases[] = {
        {"no last step", Step::None, false},
        {"a quiet last step", Step::Quiet, false},
        {"an announced last step", Step::Announced, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        DriveScript script = ScriptedDrive::evenDisc(3, kTrackFrames);
        // The third track (index 2) is data: it is never prepared, but it still reaches
        // finishTrack as SkippedDataTrack.
        script.dataTracks = {2};
        ScriptedDrive drive(std::move(script));
        RecordingTarget target;
        RipRequest request = wholeTrackRequest(dir.file("P"), 4);
        std::vector<std::string> calls;
        auto aftercare = std::make_unique<NotingAftercare>();
        aftercare->step = c.step;
        aftercare->failSecondTrack = true;
        // calls is declared before the worker and so outlives it, which keeps this raw pointer
        // valid while the worker runs.
        aftercare->calls = &calls;
        TrackOutcomes outcomes;
        RipWorker worker(drive.api(), std::move(aftercare));
        worker.setOutcomes(&outcomes);
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        ASSERT_TRUE(target.waitFor(ripStatus(4, EVENT_ALL_FINISHED)));
        worker.stopAndJoin();

        std::vector<std::string> expected = {"prepare 0", "finish 0", "prepare 1", "finish 1",
                                             "finish 2"};
        if (c.step != Step::None) {
            expected.push_back("run");
        }
        EXPECT_EQ(calls, expected);
        using Seen = std::pair<int32_t, RipOutcome::Result>;
        const Seen seen[] = {{0, RipOutcome::Result::Whole},
                             {1, RipOutcome::Result::Whole},
                             {2, RipOutcome::Result::SkippedDataTrack}};
        for (const Seen& track : seen) {
            const TrackOutcome outcome = outcomes.of(4, track.first);
            const Seen* note = std::any_cast<Seen>(&outcome.aftercare);
            ASSERT_NE(note, nullptr) << track.first;
            EXPECT_EQ(*note, track);
        }
        // The Failed set by the aftercare is what the worker records as the rip's result.
        EXPECT_EQ(outcomes.of(4, 1).rip->result, RipOutcome::Result::Failed);
        const std::any run = outcomes.runAftercareOf(4);
        // There is no run note when runStep is None, because finishRun is never called.
        EXPECT_EQ(run.has_value(), c.step != Step::None);
        if (run.has_value()) {
            EXPECT_FALSE(std::any_cast<bool>(run)) << "not stopped";
        }
        const std::vector<Posted> statuses = statusOnly(target.messages(), MSG_RIP_STATUS);
        const bool announced =
            std::find(statuses.begin(), statuses.end(), ripStatus(4, EVENT_REEL)) != statuses.end();
        EXPECT_EQ(announced, c.announced);
    }
}

// An aftercare whose steps after each track take long (measuring,
// levelling) runs them on a thread of its own: the reads go on beside them.
// Track 1's step here waits until the drive has read track 3, which only
// a rip thread that never waits for it can do; the steps still come in disc
// order, each track's outcome is recorded before its EVENT_TRACK_FINISHED,
// and the run's last step comes after them all.
TEST(RipWorker, AnAftercareThatTakesLongRunsBesideTheReadsInDiscOrder) {
    ScratchDir dir;
    DriveScript script = ScriptedDrive::evenDisc(4, kTrackFrames);
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::thread::id> readers;
    uint32_t furthestRead = 0;
    // Runs on whichever thread reads the drive: it records that thread and the furthest frame
    // read, then wakes finishTrack's wait.
    script.onRead = [&](uint32_t start, uint32_t frames) {
        const std::lock_guard guard(lock);
        readers.insert(std::this_thread::get_id());
        furthestRead = std::max(furthestRead, start + frames);
        changed.notify_all();
    };
    ScriptedDrive drive(std::move(script));

    struct SlowAftercare final : TrackAftercare {
        std::mutex* lock = nullptr;
        std::condition_variable* changed = nullptr;
        const uint32_t* furthestRead = nullptr;
        std::vector<std::string> calls;  // the aftercare thread's, then the rip thread's
        std::set<std::thread::id> finishers;
        std::vector<std::string> filesOfTheRun(const std::vector<TrackJob>&) const override {
            return {};
        }
        bool prepareTrack(CdDrive&, const TrackJob& job, RipParams&, ProgressCallback, void*,
                          std::any& prepared) override {
            // Each prepared value is passed on to finishTrack, so the notes finish 0, 10, 20, 30
            // show that each track got its own.
            prepared = job.trackIndex * 10;
            return true;
        }
        std::any finishTrack(const TrackJob& job, RipOutcome&, std::any prepared) override {
            if (job.trackIndex == 0) {
                std::unique_lock held(*lock);
                EXPECT_TRUE(changed->wait_for(held, std::chrono::seconds(30), [&] {
                    // 180 frames means the reads have reached the end of the third track. If
                    // finishTrack ran on the reading thread, the wait would last the full 30
                    // seconds and the expectation would fail.
                    return *furthestRead >= 3 * kTrackFrames;
                })) << "the reads waited for the aftercare";
            }
            // Held because finishTrack runs on the aftercare thread, apart from the reads.
            const std::lock_guard guard(*lock);
            finishers.insert(std::this_thread::get_id());
            calls.push_back("finish " + std::to_string(std::any_cast<int32_t>(prepared)));
            return job.trackIndex;
        }
        // Asks the worker to run finishTrack off the rip thread.
        bool finishesAside(const TrackJob&) const override { return true; }
        RunStep runStep(const TrackJob&) const override { return RunStep::Quiet; }
        std::any finishRun(const TrackJob&, bool, ProgressCallback, void*) override {
            calls.push_back("run");
            return {};
        }
    };
    auto owned = std::make_unique<SlowAftercare>();
    // Kept as a reference before ownership moves; it stays valid while the worker, which owns the
    // object, lives to the end of the test.
    SlowAftercare& aftercare = *owned;
    aftercare.lock = &lock;
    aftercare.changed = &changed;
    aftercare.furthestRead = &furthestRead;
    TrackOutcomes outcomes;
    RecordingTarget target;
    RipRequest request = wholeTrackRequest(dir.file("P"), 2);
    RipWorker worker(drive.api(), std::move(owned));
    worker.setOutcomes(&outcomes);
    ASSERT_TRUE(worker.startWithRequest(&target, request));
    ASSERT_TRUE(target.waitFor(ripStatus(2, EVENT_ALL_FINISHED)));
    worker.stopAndJoin();

    EXPECT_EQ(aftercare.calls,
              (std::vector<std::string>{"finish 0", "finish 10", "finish 20", "finish 30", "run"}));
    // Every finishTrack ran on one thread and every read on one other thread.
    ASSERT_EQ(aftercare.finishers.size(), 1u);
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_NE(*aftercare.finishers.begin(), *readers.begin()) << "measured on the rip thread";
    const std::vector<Posted> statuses = statusOnly(target.messages(), MSG_RIP_STATUS);
    for (int32_t i = 0; i < 4; ++i) {
        // Each outcome holds both the rip result and the aftercare's note before the run ends.
        EXPECT_EQ(std::any_cast<int32_t>(outcomes.of(2, i).aftercare), i);
        EXPECT_TRUE(outcomes.of(2, i).rip.has_value());
        const auto finished = std::find(statuses.begin(), statuses.end(),
                                        ripStatus(identity(2, i), EVENT_TRACK_FINISHED));
        ASSERT_NE(finished, statuses.end()) << i;
        if (i > 0) {
            // Iterators into the same vector: an earlier position means the earlier track's
            // EVENT_TRACK_FINISHED was posted first.
            EXPECT_LT(std::find(statuses.begin(), statuses.end(),
                                ripStatus(identity(2, i - 1), EVENT_TRACK_FINISHED)),
                      finished)
                << "finished in disc order";
        }
    }
}

TEST(RipWorker, StopDuringTrackTwoOfFiveDeletesItsWavAndRipsNoMore) {
    ScratchDir dir;
    ScriptedDrive drive(ScriptedDrive::evenDisc(5, kTrackFrames));
    RecordingTarget target;
    RipRequest request = wholeTrackRequest(dir.file("P"), 1);
    // Hold the worker at the first progress report of track 2 until the
    // stop has been requested; the next report then cancels the track.
    Gate gate(ripStatus(identity(1, 1), EVENT_TRACK_STARTED), anyOf(MSG_RIP_PROGRESS));
    RipWorker worker(drive.api());
    // Installed before the start, as onPost requires; release is never called, so the worker is
    // held until the stop has been requested.
    gate.install(target, [&] { return worker.isStopRequested(); });

    ASSERT_TRUE(worker.startWithRequest(&target, request));
    ASSERT_TRUE(gate.waitReached());
    // The stop is set while the worker is held; the gate then lets it go, and its next progress
    // report cancels track 2.
    worker.stopAndJoin();

    // The finished track 1 stays, the cancelled track 2's file is removed, and no later track gets
    // a file.
    EXPECT_TRUE(fileExists(dir.file("P1.wav")));
    for (const char* name : {"P2.wav", "P3.wav", "P4.wav", "P5.wav"}) {
        EXPECT_FALSE(fileExists(dir.file(name))) << name;
    }
    const std::vector<Posted> expected = {
        ripStatus(0, EVENT_INIT),
        ripStatus(identity(1, 0), EVENT_TRACK_STARTED),
        ripStatus(identity(1, 0), EVENT_TRACK_FINISHED),
        ripStatus(identity(1, 1), EVENT_TRACK_STARTED),
        ripStatus(identity(1, 1), EVENT_TRACK_FINISHED),
        ripStatus(1, EVENT_ALL_FINISHED),
    };
    EXPECT_EQ(statusOnly(target.messages(), MSG_RIP_STATUS), expected);
    EXPECT_EQ(drive.counters().handlesClosed, 1);
}

// Stop pressed while the network is asked about the disc: the run ends
// before its first read, every track unread, and says it has ended as its
// own request.
TEST(RipWorker, AStopDuringTheLookupEndsTheRunBeforeItsFirstRead) {
    ScratchDir dir;
    ScriptedDrive drive(ScriptedDrive::evenDisc(3, kTrackFrames));
    RecordingTarget target;
    RipRequest request = wholeTrackRequest(dir.file("P"), 4);
    request.lookup.enabled = true;
    // Every server points at the local machine, so the test never reaches the network.
    request.lookup.musicBrainzServer = request.lookup.gnudbServer = request.lookup.coverArtServer =
        request.lookup.accurateRipServer = "http://127.0.0.1:1";
    // The lookup's cancel check answers true from the start, as if Stop had been pressed the
    // moment the lookup began.
    request.lookup.cancelled = [] { return true; };
    RipWorker worker(drive.api());
    ASSERT_TRUE(worker.startWithRequest(&target, request));
    ASSERT_TRUE(target.waitFor(ripStatus(4, EVENT_ALL_FINISHED)));
    worker.stopAndJoin();

    // The cancel is recorded on the disc, and no track events follow EVENT_INIT.
    EXPECT_TRUE(request.disc.lookup.cancelled);
    EXPECT_EQ(statusOnly(target.messages(), MSG_RIP_STATUS),
              (std::vector<Posted>{ripStatus(0, EVENT_INIT), ripStatus(4, EVENT_ALL_FINISHED)}));
    for (const char* name : {"P1.wav", "P2.wav", "P3.wav"}) {
        EXPECT_FALSE(fileExists(dir.file(name))) << name;
    }
    EXPECT_EQ(drive.counters().handlesClosed, 1);
}

// A disc that goes during track 2 of 4 ends the run there: track 1 stays,
// track 2 leaves no file and is recorded as the loss, tracks 3 and 4 are
// never read nor recorded, and the run's last step is told it was stopped.
TEST(RipWorker, ADiscLostDuringTrackTwoOfFourEndsTheRunThere) {
    for (const uint32_t status : {CDSTATUS_NO_DISC, CDSTATUS_DISC_CHANGED}) {
        SCOPED_TRACE(status);
        ScratchDir dir;
        DriveScript script = ScriptedDrive::evenDisc(4, kTrackFrames);
        // Frame 90 lies in the second track, which spans frames 60 to 119, 30 frames into it.
        script.discGoneAtFrame = kTrackFrames + 30;
        script.discGoneStatus = status;
        std::atomic<uint32_t> lastFrameAsked{0};
        script.onRead = [&lastFrameAsked](uint32_t first, uint32_t frames) {
            // The last frame of each read: the read of frames 60 to 85 gives 85.
            lastFrameAsked = std::max<uint32_t>(lastFrameAsked, first + frames - 1);
        };
        ScriptedDrive drive(std::move(script));
        RecordingTarget target;
        RipRequest request = wholeTrackRequest(dir.file("P"), 2);
        std::vector<std::string> calls;
        auto aftercare = std::make_unique<NotingAftercare>();
        aftercare->step = TrackAftercare::RunStep::Quiet;
        aftercare->calls = &calls;
        TrackOutcomes outcomes;
        RipWorker worker(drive.api(), std::move(aftercare));
        worker.setOutcomes(&outcomes);
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        ASSERT_TRUE(target.waitFor(ripStatus(2, EVENT_ALL_FINISHED)));
        worker.stopAndJoin();

        // The track read before the disc went is kept whole.
        EXPECT_EQ(fileSize(dir.file("P1.wav")), kWavHeaderSize + kTrackFrames * kBytesPerCdFrame);
        for (const char* name : {"P2.wav", "P3.wav", "P4.wav"}) {
            EXPECT_FALSE(fileExists(dir.file(name))) << name;
        }
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            left.push_back(entry.path().filename().string());
        }
        // Only the first track's file is left; the lost track leaves no partial file and no
        // temporary file behind.
        EXPECT_EQ(left, std::vector<std::string>{"P1.wav"}) << "no partial file either";
        EXPECT_EQ(outcomes.of(2, 0).rip->result, RipOutcome::Result::Whole);
        ASSERT_TRUE(outcomes.of(2, 1).rip.has_value());
        EXPECT_TRUE(outcomes.of(2, 1).rip->lostTheDisc());
        EXPECT_EQ(outcomes.of(2, 1).rip->failure, status == CDSTATUS_NO_DISC
                                                      ? RipOutcome::Failure::DiscRemoved
                                                      : RipOutcome::Failure::DiscChanged);
        EXPECT_FALSE(outcomes.of(2, 2).rip.has_value());
        EXPECT_FALSE(outcomes.of(2, 3).rip.has_value());
        // The loss is recorded for this request at track index 1 only; request 1 has none.
        EXPECT_EQ(outcomes.discLostAt(2), std::optional<int32_t>(1));
        EXPECT_EQ(outcomes.discLostAt(1), std::nullopt);
        // The worker stops after the first read that finds no disc.
        EXPECT_EQ(drive.counters().readsWithoutDisc, 1);
        // Track 3 starts at frame 120, so every frame asked for must be below it.
        EXPECT_LT(lastFrameAsked, 2 * kTrackFrames) << "track 3 was read";

        const std::vector<std::string> expectedCalls = {"prepare 0", "finish 0", "prepare 1",
                                                        "finish 1", "run"};
        EXPECT_EQ(calls, expectedCalls);
        // The last step still runs, with stopped set, because the run ended early.
        EXPECT_TRUE(std::any_cast<bool>(outcomes.runAftercareOf(2))) << "the run was stopped";
        const std::vector<Posted> expected = {
            ripStatus(0, EVENT_INIT),
            ripStatus(identity(2, 0), EVENT_TRACK_STARTED),
            ripStatus(identity(2, 0), EVENT_TRACK_FINISHED),
            ripStatus(identity(2, 1), EVENT_TRACK_STARTED),
            ripStatus(identity(2, 1), EVENT_TRACK_FINISHED),
            ripStatus(2, EVENT_ALL_FINISHED),
        };
        EXPECT_EQ(statusOnly(target.messages(), MSG_RIP_STATUS), expected);
        EXPECT_EQ(drive.counters().handlesClosed, 1);
    }
}

// A sample is the first sampleSecs seconds (the extraction writes whole
// reads of 26 frames, so up to one read more); a full track is all frames.
TEST(RipWorker, HandsTheJobsSampleSettingsToTheExtraction) {
    // 225 frames at 75 frames a second.
    constexpr uint32_t kLongTrack = 3 * 75;  // three seconds
    // One read of 26 frames, the most a sample can run over.
    constexpr uint32_t kReadBytes = 26 * kBytesPerCdFrame;
    struct Case {
        bool fullTrack;
        uintmax_t minSize, maxSize;
    };
    const Case cases[] = {
        {true, kWavHeaderSize + kLongTrack * kBytesPerCdFrame,
         kWavHeaderSize + kLongTrack * kBytesPerCdFrame},
        {false, kWavHeaderSize + kBytesPerSecond, kWavHeaderSize + kBytesPerSecond + kReadBytes},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        ScriptedDrive drive(ScriptedDrive::evenDisc(1, kLongTrack));
        RecordingTarget target;
        RipRequest request = offlineRequest();
        request.set(0, dir.file("S"), c.fullTrack, 1, 0, 96, 96, false, false);
        RipWorker worker(drive.api());
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        ASSERT_TRUE(target.waitFor(ripStatus(0, EVENT_ALL_FINISHED)));
        worker.stopAndJoin();
        const uintmax_t size = fileSize(dir.file("S1.wav"));
        EXPECT_GE(size, c.minSize) << "fullTrack " << c.fullTrack;
        EXPECT_LE(size, c.maxSize) << "fullTrack " << c.fullTrack;
    }
}

// The request's read offset moves every track's audio; the first track's
// start, before the disc, and the last track's end, past it, are silence.
TEST(RipWorker, HandsTheReadOffsetToEveryTrack) {
    struct Case {
        int32_t offset;
        int32_t firstFrame;  // of track 1's WAV, in drive frames
    } cases[] = {{-588, -1}, {588, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        ScratchDir dir;
        ScriptedDrive drive(ScriptedDrive::evenDisc(2, kTrackFrames));
        RecordingTarget target;
        RipRequest request = offlineRequest();
        request.set(0, dir.file("T"), true, 30, 5, 96, 96, false, false, c.offset);
        RipWorker worker(drive.api());
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        ASSERT_TRUE(target.waitFor(ripStatus(0, EVENT_ALL_FINISHED)));
        worker.stopAndJoin();
        // Audio past the end comes from padding, never from a read beyond the lead-out.
        EXPECT_EQ(drive.counters().readsPastLeadOut.load(), 0);
        for (int32_t track = 0; track < 2; ++track) {
            const std::vector<uint8_t> wav =
                readFileBytes(dir.file("T" + std::to_string(track + 1) + ".wav"));
            ASSERT_EQ(wav.size(), kWavHeaderSize + kTrackFrames * kBytesPerCdFrame);
            std::vector<uint8_t> frame(kBytesPerCdFrame);
            for (uint32_t f = 0; f < kTrackFrames; ++f) {
                // With offset 588, track 2's last frame is 1 + 60 + 59 = 120, which is past the
                // 120-frame disc and so must be silence; with -588, track 1's first frame is -1,
                // also silence.
                const int32_t source = c.firstFrame + track * int32_t{kTrackFrames} + int32_t(f);
                std::fill(frame.begin(), frame.end(), 0);
                if (source >= 0 && source < 2 * int32_t{kTrackFrames}) {
                    fake::fillFrame(static_cast<uint32_t>(source), frame.data());
                }
                ASSERT_TRUE(std::equal(frame.begin(), frame.end(),
                                       wav.begin() + kWavHeaderSize + f * kBytesPerCdFrame))
                    << "track " << track + 1 << " frame " << f;
            }
        }
    }
}

// The request's secure read reaches every track: a frame that never reads
// takes its chunk with it in a plain rip, and only itself in a secure one.
TEST(RipWorker, HandsTheSecureReadToEveryTrack) {
    constexpr uint32_t kFrames = 300;
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure);
        ScratchDir dir;
        DriveScript script = ScriptedDrive::evenDisc(2, kFrames);
        // The frames at 200 and 550, the second track's frame 250, fail 1 << 30 times, so in
        // effect they never read.
        script.failingFrames = {{200, 1 << 30}, {kFrames + 250, 1 << 30}};
        ScriptedDrive drive(script);
        RecordingTarget target;
        TrackOutcomes outcomes;
        RipRequest request = offlineRequest();
        request.set(0, dir.file("T"), true, 30, 5, 96, 96, false, false, 0, secure);
        RipWorker worker(drive.api());
        worker.setOutcomes(&outcomes);
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        // A longer wait, because secure reads retry the failing frame.
        ASSERT_TRUE(target.waitFor(ripStatus(0, EVENT_ALL_FINISHED), std::chrono::seconds(60)));
        worker.stopAndJoin();
        const uint32_t firstFrames[] = {200, 250};
        for (int32_t track = 0; track < 2; ++track) {
            const std::optional<RipOutcome> rip = outcomes.of(0, track).rip;
            ASSERT_TRUE(rip.has_value());
            EXPECT_EQ(rip->result, RipOutcome::Result::WithUnreadableStretches);
            ASSERT_EQ(rip->unreadable.size(), 1u);
            const uint32_t frame = firstFrames[track];
            // A plain read loses the whole 26-frame chunk that holds the frame: 200 - 200 % 26 =
            // 182 and 250 - 250 % 26 = 234. A secure read narrows the loss to the one frame.
            EXPECT_EQ(rip->unreadable[0].firstFrame, secure ? frame : frame - frame % 26);
            EXPECT_EQ(rip->unreadable[0].frameCount, secure ? 1u : 26u);
        }
    }
}

TEST(RipWorker, HandsTheVerifyToEveryTrack) {
    constexpr uint32_t kFrames = 300;
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify);
        ScratchDir dir;
        DriveScript script = ScriptedDrive::evenDisc(2, kFrames);
        // Frame 340 is the second track's frame 40.
        script.noisyFrames = {100, kFrames + 40};
        ScriptedDrive drive(script);
        RecordingTarget target;
        TrackOutcomes outcomes;
        RipRequest request = offlineRequest();
        request.set(0, dir.file("T"), true, 30, 5, 96, 96, false, false, 0, false);
        request.verify = verify;
        RipWorker worker(drive.api());
        worker.setOutcomes(&outcomes);
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        ASSERT_TRUE(target.waitFor(ripStatus(0, EVENT_ALL_FINISHED), std::chrono::seconds(60)));
        worker.stopAndJoin();
        const uint32_t noisy[] = {100, 40};
        for (int32_t track = 0; track < 2; ++track) {
            const std::optional<RipOutcome> rip = outcomes.of(0, track).rip;
            ASSERT_TRUE(rip.has_value());
            if (!verify) {
                // Without verify, noisy frames read back differently but nothing compares them, so
                // the track counts as whole.
                EXPECT_EQ(rip->result, RipOutcome::Result::Whole) << "noise passes unseen";
                EXPECT_FALSE(rip->verify.has_value());
                continue;
            }
            EXPECT_EQ(rip->result, RipOutcome::Result::ReadsDiffer);
            ASSERT_TRUE(rip->verify.has_value());
            ASSERT_EQ(rip->verify->differing.size(), 1u);
            // The differing frame is given relative to its track.
            EXPECT_EQ(rip->verify->differing[0].firstFrame, noisy[track]);
            EXPECT_EQ(rip->verify->differing[0].frameCount, 1u);
        }
    }
}

// A stop inside a slow unreadable stretch takes effect before the next drive
// read, plain or secure, not after the chunk in hand: the track is cancelled
// and leaves no file, and no later track is read.
TEST(RipWorker, AStopInsideABadStretchEndsTheReadsAtOnce) {
    constexpr uint32_t kFrames = 3000;
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure);
        ScratchDir dir;
        DriveScript script = ScriptedDrive::evenDisc(2, kFrames);
        for (uint32_t f = 1000; f < 2000; ++f) {
            // 1000 frames in the first track that never read.
            script.failingFrames[f] = 1 << 30;
        }
        // Each read takes 2 ms, so a stop lands in the middle of the bad stretch.
        script.readDelayMicros = 2000;
        ScriptedDrive drive(script);
        RecordingTarget target;
        TrackOutcomes outcomes;
        RipRequest request = offlineRequest();
        request.set(0, dir.file("T"), true, 30, 5, 96, 96, false, false, 0, secure);
        RipWorker worker(drive.api());
        worker.setOutcomes(&outcomes);
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Waits until the worker is well inside the bad stretch before stopping it.
        while (drive.counters().failedReads < 20 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(drive.counters().failedReads, 20);
        const int readsAtStop = drive.counters().readAttempts;
        worker.stopAndJoin();
        // At most the one read already under way when the stop came.
        EXPECT_LE(drive.counters().readAttempts - readsAtStop, 1);
        const std::optional<RipOutcome> rip = outcomes.of(0, 0).rip;
        ASSERT_TRUE(rip.has_value());
        EXPECT_EQ(rip->result, RipOutcome::Result::Cancelled);
        EXPECT_FALSE(outcomes.of(0, 1).rip.has_value());
        // The cancelled track's file is removed and the second track is never started, so no file
        // is left.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// A worker whose run never did its work still gives its drive back.
class RipWorkerStoppedBeforeRun : public RipWorker {
  public:
    using RipWorker::RipWorker;

  protected:
    // Ends without doing any work, so the drive handle opened at the start is still held after the
    // join.
    void run() override { clearRunning(); }
};

TEST(RipWorker, DestroyingAWorkerThatNeverRanReleasesTheDrive) {
    ScriptedDrive drive(ScriptedDrive::evenDisc(2, kTrackFrames));
    RecordingTarget target;
    RipRequest request = wholeTrackRequest("unused/P", 0);
    {
        RipWorkerStoppedBeforeRun worker(drive.api());
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        worker.stopAndJoin();
        // The join alone does not release the drive; the test expects the worker's destruction to
        // close the handle.
        EXPECT_EQ(drive.counters().handlesClosed, 0);
    }
    EXPECT_EQ(drive.counters().handlesClosed, 1);
    EXPECT_EQ(drive.counters().badHandleCalls, 0);
}

// Stopping at once, whether before or inside the first pass, never leaks the
// drive, never closes it twice and always ends the thread.
TEST(RipWorker, ImmediateStopsNeverLeakTheDrive) {
    ScratchDir dir;
    ScriptedDrive drive(ScriptedDrive::evenDisc(2, kTrackFrames));
    // Many rounds, so the stop falls at different points before and inside the first pass.
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        RecordingTarget target;
        // Each round gets its own request index and its own worker, all on the same drive.
        RipRequest request = wholeTrackRequest(dir.file("R"), round);
        RipWorker worker(drive.api());
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        worker.stopAndJoin();
    }
    // Every round opens exactly one handle and closes it exactly once.
    EXPECT_EQ(drive.counters().handlesOpened, kRounds);
    EXPECT_EQ(drive.counters().handlesClosed, kRounds);
    EXPECT_EQ(drive.counters().badHandleCalls, 0);
}

TEST(RipWorker, ProgressCallbackAnswersFalseOnceStopped) {
    RecordingTarget target;
    // Without worker data the callback answers true and never stops anything.
    EXPECT_TRUE(RipWorker::progressCallback(1, 2, nullptr));
    ScriptedDrive drive(ScriptedDrive::evenDisc(1, kTrackFrames));
    RipWorker worker(drive.api());
    EXPECT_TRUE(RipWorker::progressCallback(1, 2, worker.callbackData()));
    EXPECT_TRUE(RipWorker::stopCallback(1, 2, worker.callbackData()));
    worker.stopAndJoin();
    // After stopAndJoin, both callbacks answer false with this worker's data, which stops any
    // extraction that polls them.
    EXPECT_FALSE(RipWorker::progressCallback(1, 2, worker.callbackData()));
    EXPECT_FALSE(RipWorker::stopCallback(1, 2, worker.callbackData()));
    worker.setStatusWords({"<initing>", "<done>", "track"});
    EXPECT_EQ(worker.statusText(STATUS_TRACK, 3), "track 3");
    // The test expects STATUS_QUERY to answer the same text as the preceding STATUS_TRACK call.
    EXPECT_EQ(worker.statusText(STATUS_QUERY, 0), "track 3");
}

}  // namespace

namespace {

// The disc's text reaches the request, and the jobs' names and tags come
// from it, before the first track is read.
TEST(RipWorker, FillsTheDiscsTextAndNamesAndTagsTheJobsFromIt) {
    ScratchDir dir;
    DriveScript script = ScriptedDrive::evenDisc(2, kTrackFrames);
    script.text.title = "Caf\xE9";  // Latin-1, as older discs write it
    // The second track has no text at all.
    script.text.tracks = {{"One", "Band", "", ""}, {}};
    ScriptedDrive drive(script);
    RecordingTarget target;
    RipRequest request = wholeTrackRequest(dir.file("P"), 0);
    request.outputDir = dir.path().string();
    request.nameTemplate = "{nn} {title}";
    request.writeTags = true;
    RipWorker worker(drive.api());
    ASSERT_TRUE(worker.startWithRequest(&target, request));
    ASSERT_TRUE(target.waitFor(ripStatus(0, EVENT_ALL_FINISHED)));
    worker.stopAndJoin();

    // The disc title in the request is stored as UTF-8, converted from the Latin-1 the disc holds.
    EXPECT_EQ(request.disc.text.title, "Caf\xC3\xA9");
    // The disc id is worked out from the table of contents even with lookups off.
    EXPECT_FALSE(request.disc.musicBrainzId.empty());
    ASSERT_EQ(request.jobs.size(), 2u);
    // The template fills {nn} with the zero-padded number and {title} with the track's text title.
    EXPECT_EQ(request.jobs[0].basePath, dir.path().string() + "/01 One");
    // A track without a title is named Track plus its zero-padded number.
    EXPECT_EQ(request.jobs[1].basePath, dir.path().string() + "/Track 02");
    EXPECT_TRUE(fileExists(dir.path().string() + "/01 One.wav"));
    ASSERT_TRUE(request.jobs[0].tags.has_value());
    // The artist comes from the track's own text; the album from the disc title.
    EXPECT_EQ(request.jobs[0].tags->artist, "Band");
    EXPECT_EQ(request.jobs[0].tags->album, "Caf\xC3\xA9");
    EXPECT_EQ(request.jobs[0].tags->trackCount, 2);
    EXPECT_EQ(request.jobs[0].tags->musicBrainzDiscId, request.disc.musicBrainzId);
}

// A request that may not replace files starts nothing while a WAV or MP3 of
// an audio track is there, lists them all and touches none; a data track's
// names are never written, so nothing there is in the way.
TEST(RipWorker, FilesInTheWayKeepARequestThatMayNotReplaceThemFromStarting) {
    ScratchDir dir;
    DriveScript script = ScriptedDrive::evenDisc(4, kTrackFrames);
    // The fourth track is data, so P4.mp3 is not in anyone's way.
    script.dataTracks = {3};
    ScriptedDrive drive(script);
    // A directory in a track file's place counts as in the way.
    std::filesystem::create_directory(dir.file("P1.wav"));
    writeTestWav(dir.file("P3.mp3"), 0.1);
    writeTestWav(dir.file("P4.mp3"), 0.1);
    const uintmax_t size = fileSize(dir.file("P3.mp3"));
    {
        RecordingTarget target;
        RipRequest request = wholeTrackRequest(dir.file("P"), 0);
        request.replaceFiles = false;
        RipWorker worker(drive.api());
        // The start fails before anything is read: the jobs stay empty, no read is tried, and
        // every handle opened is closed again.
        EXPECT_FALSE(worker.startWithRequest(&target, request));
        worker.stopAndJoin();
        EXPECT_EQ(request.filesInTheWay,
                  (std::vector<std::string>{dir.file("P1.wav"), dir.file("P3.mp3")}));
        EXPECT_TRUE(request.jobs.empty());
        EXPECT_EQ(drive.counters().readAttempts, 0);
        EXPECT_EQ(drive.counters().handlesClosed, drive.counters().handlesOpened);
        // The file in the way is left untouched.
        EXPECT_EQ(fileSize(dir.file("P3.mp3")), size);
    }
    // Under another prefix nothing is in the way, and the disc rips.
    RecordingTarget target;
    RipRequest request = wholeTrackRequest(dir.file("Q"), 0);
    request.replaceFiles = false;
    RipWorker worker(drive.api());
    ASSERT_TRUE(worker.startWithRequest(&target, request)) << "no file of Q is there";
    ASSERT_TRUE(target.waitFor(ripStatus(0, EVENT_ALL_FINISHED)));
    EXPECT_TRUE(request.filesInTheWay.empty());
}

// Beside the tracks' files, a request that may not replace files checks
// those the run writes besides: its aftercare's (the reel's), the log and
// the playlist when they are asked for. What the run does not write is
// never in its way.
TEST(RipWorker, TheRunsOtherFilesAreInTheWayOnlyWhenItWritesThem) {
    struct Case {
        const char* name;
        std::vector<std::string> aftercareFiles;
        bool log, playlist;
        std::vector<std::string> inTheWay;
    } cases[] = {
        {"none of them asked for", {}, false, false, {}},
        {"the aftercare's",
         {"P-reel.wav", "P-reel.cue"},
         false,
         false,
         {"P-reel.wav", "P-reel.cue"}},
        {"the log", {}, true, false, {"P.log"}},
        {"the playlist", {}, false, true, {"P.m3u8"}},
        {"all", {"P-reel.mp3"}, true, true, {"P-reel.mp3", "P.log", "P.m3u8"}},
    };
    ScratchDir dir;
    // All five names exist before any case, so each case's run finds whichever of them it would
    // write.
    for (const char* name : {"P-reel.wav", "P-reel.mp3", "P-reel.cue", "P.log", "P.m3u8"}) {
        writeTestWav(dir.file(name), 0.01);
    }
    // Every case ends by checking that the log kept this size.
    const uintmax_t size = fileSize(dir.file("P.log"));
    ScriptedDrive drive(ScriptedDrive::evenDisc(2, kTrackFrames));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget target;
        RipRequest request = wholeTrackRequest(dir.file("P"), 0);
        request.writeLog = c.log;
        request.writePlaylist = c.playlist;
        request.replaceFiles = false;
        std::vector<std::string> expected;
        for (const std::string& name : c.inTheWay) {
            expected.push_back(dir.file(name));
        }
        auto aftercare = std::make_unique<NotingAftercare>();
        for (const std::string& name : c.aftercareFiles) {
            aftercare->files.push_back(dir.file(name));
        }
        RipWorker worker(drive.api(), std::move(aftercare));
        // The start succeeds only when none of the run's files is in the way.
        EXPECT_EQ(worker.startWithRequest(&target, request), expected.empty());
        if (expected.empty()) {
            ASSERT_TRUE(target.waitFor(ripStatus(0, EVENT_ALL_FINISHED)));
            for (const char* name : {"P1.wav", "P2.wav"}) {
                // The track files are removed so that they are not in the way of the next case.
                std::filesystem::remove(dir.file(name));
            }
        }
        worker.stopAndJoin();
        EXPECT_EQ(request.filesInTheWay, expected);
        EXPECT_EQ(fileSize(dir.file("P.log")), size);
    }
}

}  // namespace

// The audio before track 1: ripped as track 0, first, when asked for and
// not silence (as the rip's read offset takes it); otherwise no job. The
// disc: 40 frames before track 1, then two tracks of 60.
TEST(RipWorker, RipsAudioBeforeTrackOneAsTrackZeroOnlyWhenAskedAndNotSilence) {
    // The disc has 40 frames before track 1, which starts at frame 40; two tracks of 60 follow, so
    // the lead-out is frame 160.
    constexpr uint32_t kHidden = 40;
    const auto silentBeforeTrackOne = [] {
        std::set<uint32_t> frames;
        for (uint32_t f = 0; f < kHidden; ++f) {
            frames.insert(f);
        }
        return frames;
    };
    struct Case {
        const char* name;
        bool asked;
        std::set<uint32_t> silent;
        std::set<size_t> dataTracks;
        std::map<uint32_t, int> failingFrames;
        int32_t offset;
        HiddenAudio found;
    } cases[] = {
        {"audio", true, {}, {}, {}, 0, HiddenAudio::Audio},
        {"not asked", false, {}, {}, {}, 0, HiddenAudio::None},
        {"silence", true, silentBeforeTrackOne(), {}, {}, 0, HiddenAudio::Silence},
        // One frame later, the last frame of the span is track 1's first.
        {"silence moved onto audio by the offset",
         true,
         silentBeforeTrackOne(),
         {},
         {},
         588,
         HiddenAudio::Audio},
        {"audio with a negative offset", true, {}, {}, {}, -300, HiddenAudio::Audio},
        {"first track is data", true, {}, {0}, {}, 0, HiddenAudio::None},
        {"unreadable", true, {}, {}, {{5, 1000}}, 0, HiddenAudio::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        DriveScript script;
        script.trackStarts = {kHidden, kHidden + kTrackFrames};
        script.leadOut = kHidden + 2 * kTrackFrames;
        script.silentFrames = c.silent;
        script.dataTracks = c.dataTracks;
        script.failingFrames = c.failingFrames;
        ScriptedDrive drive(script);
        std::atomic<uint32_t> lowestRead{UINT32_MAX};
        // Set after the drive is built, through the drive's own script, so the copy the drive uses
        // is the one changed.
        drive.script().onRead = [&lowestRead](uint32_t start, uint32_t) {
            lowestRead = std::min(lowestRead.load(), start);
        };
        RecordingTarget target;
        RipRequest request = offlineRequest();
        request.set(2, dir.file("T"), true, 30, 5, 96, 96, false, true, c.offset);
        request.ripHiddenTrack = c.asked;
        request.writeTags = true;
        TrackOutcomes outcomes;
        RipWorker worker(drive.api());
        worker.setOutcomes(&outcomes);
        ASSERT_TRUE(worker.startWithRequest(&target, request));
        ASSERT_TRUE(target.waitFor(ripStatus(2, EVENT_ALL_FINISHED)));
        worker.stopAndJoin();

        EXPECT_EQ(request.disc.hiddenAudio, c.found);
        // Only audio and unreadable spans get a job of their own, which puts three jobs in the
        // request instead of two.
        const bool ripped = c.found == HiddenAudio::Audio || c.found == HiddenAudio::Unreadable;
        ASSERT_EQ(request.jobs.size(), ripped ? 3u : 2u);
        EXPECT_EQ(fileExists(dir.file("T0.wav")), ripped);
        if (!c.asked) {
            // When nothing was asked, the worker must not even read before track 1.
            EXPECT_GE(lowestRead.load(), kHidden) << "nothing before track 1 was read";
        }
        if (!ripped) {
            // The first job is track 1 as usual.
            EXPECT_EQ(request.jobs[0].trackIndex, 0);
            continue;
        }
        const TrackJob& hidden = request.jobs[0];
        EXPECT_EQ(hidden.trackIndex, kHiddenTrackIndex);
        EXPECT_EQ(hidden.basePath, dir.file("T0"));
        ASSERT_TRUE(hidden.tags.has_value());
        EXPECT_EQ(hidden.tags->trackNumber, 0);
        EXPECT_EQ(request.jobs[1].basePath, dir.file("T1"));
        EXPECT_EQ(request.jobs[1].tags->trackNumber, 1);
        // The first status after EVENT_INIT belongs to the hidden track.
        EXPECT_EQ(statusOnly(target.messages(), MSG_RIP_STATUS)[1],
                  ripStatus(identity(2, kHiddenTrackIndex), EVENT_TRACK_STARTED))
            << "track 0 is ripped first";

        const std::optional<RipOutcome> rip = outcomes.of(2, kHiddenTrackIndex).rip;
        ASSERT_TRUE(rip.has_value());
        ASSERT_TRUE(rip->checksums.has_value());
        // A checksum block exists, but the AccurateRip value is left empty for track 0.
        EXPECT_FALSE(rip->checksums->accurateRip.has_value()) << "no track 0 in the database";
        if (c.found == HiddenAudio::Unreadable) {
            EXPECT_EQ(rip->result, RipOutcome::Result::WithUnreadableStretches);
            continue;
        }
        EXPECT_EQ(rip->result, RipOutcome::Result::Whole);
        // Byte-exact: the disc's samples from the offset on, silence outside it.
        const std::vector<uint8_t> wav = readFileBytes(dir.file("T0.wav"));
        ASSERT_EQ(wav.size(), kWavHeaderSize + kHidden * kBytesPerCdFrame);
        std::vector<uint8_t> disc(size_t{script.leadOut} * kBytesPerCdFrame);
        for (uint32_t f = 0; f < script.leadOut; ++f) {
            fake::fillFrame(f, disc.data() + size_t{f} * kBytesPerCdFrame);
            if (c.silent.count(f) != 0) {
                // Frames the script marks silent read as zeros.
                std::fill_n(disc.begin() + f * kBytesPerCdFrame, kBytesPerCdFrame, 0);
            }
        }
        for (size_t byte = 0; byte < kHidden * kBytesPerCdFrame; ++byte) {
            // The offset counts samples of 4 bytes: with -300, byte 0 maps to -1200, which is
            // silence, and byte 1200 maps to the disc's first byte.
            const int64_t at = int64_t(byte) + int64_t{c.offset} * 4;
            const uint8_t expected = at >= 0 ? disc[size_t(at)] : 0;
            ASSERT_EQ(wav[kWavHeaderSize + byte], expected) << "byte " << byte;
        }
    }
}
