// The coordination driven without a window: real workers, a recording view
// and a message queue that the test pumps as the window's event loop would.
// Real disc images through the CD layer where the behaviour is the point; the
// scripted drive and the slow encoder where timing must be forced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/coordination/coordinator.h"
#include "app/coordination/message_queue.h"
#include "coordination_test_support.h"
#include "pipeline/notifications.h"
#include "platform/cdrom/cdrom.h"
#include "previews/preview_maker.h"
#include "previews/preview_report.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tests/fakes/scripted_drive.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::coordination;
using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::encode;
using namespace tonvale::rip;

namespace {

using namespace coordination_test;

std::vector<std::string> withoutInitAndDone(std::vector<std::string> texts) {
    std::erase_if(texts, [](const std::string& t) { return t == "<initing>" || t == "<done>"; });
    return texts;
}

TEST_F(CoordinatorTest, ThreeTrackDiscIsRippedAndEncodedTrackByTrack) {
    DiscImagePlan disc;
    disc.trackSeconds = {2.0, 3.0, 2.5};
    const std::string cue = folder.file("disc.cue");
    ASSERT_TRUE(writeDiscImage(cue, disc));
    AddCDDevice(cue.c_str());
    view.settings.beginDir = folder.file("out");
    fs::create_directories(view.settings.beginDir);
    make();

    coordinator->startClicked();
    EXPECT_EQ(view.startText(), "Stop &It!");
    ASSERT_TRUE(pumpToIdle());

    const std::vector<std::string> ripRow{"<initing>", "track 1", "track 2", "track 3", "<done>"};
    EXPECT_EQ(view.ripStatuses, ripRow);
    ASSERT_FALSE(view.encodeStatuses.empty());
    EXPECT_EQ(view.encodeStatuses.front(), "<initing>");
    EXPECT_EQ(view.encodeStatuses.back(), "<done>");
    EXPECT_EQ(withoutInitAndDone(view.encodeStatuses),
              (std::vector<std::string>{"track 1", "track 2", "track 3"}));
    EXPECT_EQ(view.ripBar, 0);
    EXPECT_EQ(view.encodeBar, 0);
    EXPECT_FALSE(view.stopEncodeVisible());
    EXPECT_EQ(view.startText(), "Start &It!");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].basePath, view.settings.beginDir + "/Track");
    for (int track = 1; track <= 3; ++track) {
        const std::string mp3 = view.settings.beginDir + "/Track" + std::to_string(track);
        EXPECT_FALSE(exists(mp3 + ".wav")) << track;
        ASSERT_TRUE(exists(mp3 + ".mp3")) << track;
        const std::string decode = "mpg123 -q -w /dev/null '" + mp3 + ".mp3' 2>/dev/null";
        EXPECT_EQ(std::system(decode.c_str()), 0) << track;
    }
}

// A track whose rip was cut short has no WAV of this run, so it is not handed
// on: encoding would take whatever file of that name is there.
TEST_F(CoordinatorTest, StopDuringRipDoesNotHandOnTheCutShortTrack) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(3, 3000);
    script.readDelayMicros = 3000;
    fake::ScriptedDrive& drive = makeScripted(std::move(script));

    coordinator->startClicked();
    ASSERT_TRUE(pumpUntil([&] { return view.ripBar > 0; }));
    coordinator->startClicked();  // "Stop &It!"
    ASSERT_TRUE(pumpToIdle());

    EXPECT_EQ(view.ripStatuses.back(), "<done>");
    EXPECT_EQ(view.startText(), "Start &It!");
    EXPECT_FALSE(exists(base(1) + ".wav"));
    EXPECT_FALSE(exists(base(1) + ".mp3"));
    EXPECT_FALSE(exists(base(2) + ".wav"));
    EXPECT_TRUE(view.encodeStatuses.empty());
    EXPECT_TRUE(view.stopEncodeShown.empty());
    EXPECT_EQ(coordinator->outcomes().of(0, 0).rip->result, RipOutcome::Result::Cancelled);
    EXPECT_FALSE(coordinator->outcomes().of(0, 1).rip.has_value());
    EXPECT_EQ(drive.counters().handlesOpened, drive.counters().handlesClosed);
    // Idle means the run's log is written, telling the run as it went.
    ASSERT_EQ(coordinator->logPath(), folder.file("Track.log"));
    const std::vector<uint8_t> bytes = readFileBytes(coordinator->logPath());
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("\nTrack 1\n  Rip: cancelled\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nTrack 3\n  Rip: not ripped\n"), std::string::npos) << log;
}

// A log that cannot be written is said, and the run still comes to rest.
TEST_F(CoordinatorTest, ALogThatCannotBeWrittenIsSaid) {
    makeScripted(fake::ScriptedDrive::evenDisc(1, 75));
    fs::create_directory(folder.file("Track.log"));
    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());
    EXPECT_TRUE(exists(base(1) + ".mp3"));
    EXPECT_TRUE(coordinator->logPath().empty());
    ASSERT_FALSE(view.problems.empty());
    EXPECT_EQ(view.problems.back(),
              "cannot write the log: " + folder.file("Track.log") + " is a folder");
}

// A start that may not replace files finds them once the disc is open, says
// which, rips nothing and writes no log; the files are left as they were.
TEST_F(CoordinatorTest, FilesInTheWayOfARunThatMayNotReplaceThemAreSaid) {
    fake::ScriptedDrive& drive = makeScripted(fake::ScriptedDrive::evenDisc(2, 75));
    writeFileBytes(base(2) + ".mp3", {1, 2});
    view.settings.replaceFiles = false;
    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(coordinator->filesInTheWay(), std::vector<std::string>{base(2) + ".mp3"});
    ASSERT_FALSE(view.problems.empty());
    EXPECT_EQ(view.problems.back(), "files in the way: " + base(2) + ".mp3");
    EXPECT_EQ(view.startText(), "Start &It!");
    EXPECT_EQ(drive.counters().readAttempts, 0);
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Track2.mp3"});
    EXPECT_EQ(readFileBytes(base(2) + ".mp3"), (std::vector<uint8_t>{1, 2}));

    // Allowed to, the next start replaces it.
    view.settings.replaceFiles = true;
    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());
    EXPECT_TRUE(coordinator->filesInTheWay().empty());
    EXPECT_GT(fs::file_size(base(2) + ".mp3"), 2u);
}

// Frames that read differently every time pass unseen unless the settings
// ask for a verified rip; then the row and the status bar name the track,
// which is still encoded.
TEST_F(CoordinatorTest, AVerifiedRunTellsTheTrackWhoseReadsDiffer) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(3, 150);
    script.noisyFrames = {150 + 40};
    makeScripted(std::move(script));
    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());
    EXPECT_EQ(view.ripStatuses.back(), "<done>");
    EXPECT_TRUE(view.problems.empty());
    EXPECT_EQ(coordinator->outcomes().of(0, 1).rip->result, RipOutcome::Result::Whole);

    view.settings.verify = true;
    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());
    EXPECT_EQ(view.ripStatuses.back(), "<done: track 2 reads differ>");
    ASSERT_EQ(view.problems.size(), 1u);
    EXPECT_EQ(view.problems[0],
              "track 2: rip written, but its reads differ after 10 reads: 0:00.533 (frame 40, "
              "1 frame)");
    EXPECT_EQ(coordinator->outcomes().of(1, 1).rip->result, RipOutcome::Result::ReadsDiffer);
    EXPECT_EQ(coordinator->outcomes().of(1, 1).encode->result, EncodeOutcome::Result::Encoded);
}

// Only tracks ripped in this run reach the encoder: a data track is skipped,
// a track whose WAV cannot be made leaves what is in the way untouched, and a
// track with an unreadable stretch is encoded with silence in its place.
TEST_F(CoordinatorTest, TheOutcomesDecideWhichTracksAreEncoded) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(4, 300);
    script.dataTracks = {1};
    script.failingReads[3 * 300 + 52] = kReadAttempts;
    makeScripted(std::move(script));
    // Another disc's track 3, read-only: not ours to replace or to encode.
    writeFileBytes(base(3) + ".wav", {1, 2, 3});
    std::filesystem::permissions(base(3) + ".wav", std::filesystem::perms::owner_read);

    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());

    EXPECT_EQ(withoutInitAndDone(view.encodeStatuses),
              (std::vector<std::string>{"track 1", "track 4"}));
    // The rows do not end as if all went well, and the status bar says why.
    EXPECT_EQ(view.ripStatuses.back(), "<done: track 3 failed; track 4 not read whole>");
    EXPECT_EQ(view.encodeStatuses.back(), "<done>");
    ASSERT_EQ(view.problems.size(), 2u);
    EXPECT_EQ(view.problems[0],
              "track 3: rip failed: cannot create the file (" + base(3) + ".wav is read-only)");
    EXPECT_EQ(view.problems[1].rfind("track 4: rip written with 1 unreadable stretch", 0), 0u)
        << view.problems[1];
    const TrackOutcomes& outcomes = coordinator->outcomes();
    EXPECT_EQ(outcomes.of(0, 1).rip->result, RipOutcome::Result::SkippedDataTrack);
    EXPECT_EQ(outcomes.of(0, 2).rip->failure, RipOutcome::Failure::CannotCreateFile);
    EXPECT_EQ(outcomes.of(0, 3).rip->result, RipOutcome::Result::WithUnreadableStretches);
    EXPECT_EQ(outcomes.of(0, 3).rip->unreadable.front().firstFrame, 52u);
    for (int track : {1, 4}) {
        EXPECT_EQ(outcomes.of(0, track - 1).encode->result, EncodeOutcome::Result::Encoded);
        EXPECT_TRUE(exists(base(track) + ".mp3")) << track;
    }
    EXPECT_FALSE(exists(base(2) + ".wav") || exists(base(2) + ".mp3"));
    EXPECT_EQ(readFileBytes(base(3) + ".wav"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(exists(base(3) + ".mp3"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              5)
        << "two MP3 files, the planted WAV, the rip log and the playlist, nothing else";
    // The playlist lists what was encoded, in track order.
    ASSERT_EQ(coordinator->playlistPath(), folder.file("Track.m3u8"));
    const std::vector<uint8_t> playlist = readFileBytes(coordinator->playlistPath());
    EXPECT_EQ(std::string(playlist.begin(), playlist.end()),
              "#EXTM3U\n#EXTINF:4,Track1.mp3\nTrack1.mp3\n#EXTINF:4,Track4.mp3\nTrack4.mp3\n");
}

// A disc taken out during track 3 of 4 ends the run there: tracks 1 and 2
// are encoded all the same, track 3 and 4 leave nothing, the rip row closes
// with the reason, the status bar names the track, and the log is written.
TEST_F(CoordinatorTest, ADiscRemovedMidRunEndsTheRunAndTheTracksBeforeAreEncoded) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(4, 300);
    script.discGoneAtFrame = 2 * 300 + 100;
    fake::ScriptedDrive& drive = makeScripted(std::move(script));

    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());

    EXPECT_EQ(view.ripStatuses.back(), "<done: track 3 failed; the disc was removed>");
    EXPECT_EQ(view.encodeStatuses.back(), "<done>");
    ASSERT_EQ(view.problems.size(), 1u);
    EXPECT_EQ(view.problems[0], "track 3: rip failed: the disc was removed");
    EXPECT_EQ(drive.counters().readsWithoutDisc, 1);
    const TrackOutcomes& outcomes = coordinator->outcomes();
    EXPECT_EQ(outcomes.discLostAt(0), std::optional<int32_t>(2));
    EXPECT_FALSE(outcomes.of(0, 3).rip.has_value());
    EXPECT_EQ(folderNames(),
              (std::vector<std::string>{"Track.log", "Track.m3u8", "Track1.mp3", "Track2.mp3"}));
    const std::vector<uint8_t> log = readFileBytes(coordinator->logPath());
    EXPECT_NE(std::string(log.begin(), log.end())
                  .find("\nStopped: the disc was removed during "
                        "track 3\n"),
              std::string::npos);
}

// A drive that does not answer never holds the coordinator's thread: the disc
// is opened on a thread of its own, and a worker told to stop inside a read is
// joined in the background. Stop pressed while the disc opens takes effect
// once it is open.
TEST_F(CoordinatorTest, AHangingDriveNeverBlocksTheCoordinatorsThread) {
    std::promise<void> tocAnswered;
    std::shared_future<void> tocMayAnswer = tocAnswered.get_future().share();
    std::promise<void> readAnswered;
    std::shared_future<void> readMayAnswer = readAnswered.get_future().share();
    std::atomic<bool> reading{false};
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(3, 300);
    script.readDelayMicros = 20000;  // once the read answers, the stop lands within the track
    script.onTocRead = [tocMayAnswer] { tocMayAnswer.wait(); };
    script.onRead = [&, readMayAnswer](uint32_t, uint32_t) {
        reading = true;
        readMayAnswer.wait();
    };
    makeScripted(std::move(script));

    coordinator->startClicked();  // returns while the table of contents hangs
    EXPECT_TRUE(coordinator->isOpening());
    EXPECT_EQ(view.startText(), "Stop &It!");
    tocAnswered.set_value();
    ASSERT_TRUE(pumpUntil([&] { return reading.load(); }));

    coordinator->startClicked();  // Stop, while the first read hangs
    ASSERT_TRUE(pumpUntil([&] { return !coordinator->hasRipWorker(); }));
    EXPECT_EQ(view.startText(), "Start &It!");
    readAnswered.set_value();
    ASSERT_TRUE(pumpToIdle());
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Track.log"});

    // Stop pressed while the disc is being opened.
    drive->script().onTocRead = nullptr;
    drive->script().onRead = nullptr;
    drive->script().readDelayMicros = 200000;  // the stop lands inside the first track
    coordinator->startClicked();
    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());
    EXPECT_EQ(view.startText(), "Start &It!");
    EXPECT_EQ(requests.size(), 2u);
    // Stopped before its first track, or inside it.
    const std::optional<RipOutcome> first = coordinator->outcomes().of(1, 0).rip;
    EXPECT_TRUE(!first || first->result == RipOutcome::Result::Cancelled);
    EXPECT_FALSE(coordinator->outcomes().of(1, 1).rip.has_value());
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Track.log"});
}

// After a shutdown the notifications still queued find no worker running, and
// progress of a worker that is gone never moves the bar of its successor.
TEST_F(CoordinatorTest, LateNotificationsAfterShutdownOrFromAGoneWorkerChangeNothing) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(3, 600);
    makeScripted(std::move(script), kSlowEncoder);
    coordinator->startClicked();
    ASSERT_TRUE(pumpUntil([&] { return RecordingView::has(view.encodeStatuses, "track 1"); }));

    // Sender 0 is nobody's: neither its progress nor a status change of its
    // moves either bar.
    view.ripBar = 44;
    view.encodeBar = 33;
    coordinator->handleMessage(0, MSG_ENCODE_PROGRESS, 90, 100);
    coordinator->handleMessage(0, MSG_RIP_STATUS, 0, EVENT_INIT);
    coordinator->handleMessage(0, MSG_RIP_STATUS, 2u << 16, EVENT_TRACK_STARTED);
    coordinator->handleMessage(0, MSG_ENCODE_STATUS, 0, EVENT_INIT);
    coordinator->handleMessage(0, MSG_ENCODE_STATUS, 2u << 16, EVENT_TRACK_STARTED);
    EXPECT_EQ(view.ripBar, 44);
    EXPECT_EQ(view.encodeBar, 33);

    coordinator->shutdown();
    EXPECT_FALSE(coordinator->isRipping());
    EXPECT_FALSE(coordinator->isEncoding());
    while (auto message = queue.take(50ms)) {
        handle(*message);  // finished notifications among them: no worker to call
    }
    RipOutcome ripped;
    ripped.result = RipOutcome::Result::Whole;
    coordinator->outcomes().recordRip(0, 2, ripped);
    coordinator->handleMessage(0, MSG_RIP_STATUS, jobIdentity(requests[0].jobs[2]),
                               EVENT_TRACK_FINISHED);
    EXPECT_FALSE(coordinator->hasEncodeWorker()) << "nothing starts once shut down";
}

TEST_F(CoordinatorTest, StartDuringTheEncodeBacklogOnlyStopsTheEncoding) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(3, 600);
    makeScripted(std::move(script), kSlowEncoder);

    coordinator->startClicked();
    ASSERT_TRUE(pumpUntil([&] {
        return !coordinator->isRipping() && RecordingView::has(view.encodeStatuses, "track 1");
    }));
    EXPECT_EQ(view.startText(), "Start &It!");
    coordinator->startClicked();  // stops the backlog, starts nothing
    ASSERT_TRUE(pumpToIdle());

    EXPECT_EQ(requests.size(), 1u);
    EXPECT_FALSE(coordinator->isRipping());
    EXPECT_EQ(view.encodeStatuses.back(), "<done>");
    EXPECT_FALSE(exists(base(1) + ".mp3"));  // the encode in progress was cancelled
    for (int track = 1; track <= 3; ++track) {
        EXPECT_TRUE(exists(base(track) + ".wav")) << track;
    }

    ASSERT_TRUE(startAndOpen());  // idle now: a new rip
    EXPECT_TRUE(coordinator->isRipping());
    EXPECT_EQ(requests.size(), 2u);
}

// Start pressed while the last run is still ending (its workers joined, its
// log not yet written) waits for that end: the last run's log is written, and
// then the new run starts. A second press withdraws the waiting start.
TEST_F(CoordinatorTest, StartWhileTheLastRunEndsWaitsForItsEnd) {
    // The disposal of each run's rip worker is held until the test lets it
    // go, so the run has ended its work but not yet its end.
    std::mutex gateMutex;
    std::shared_future<void> gate;
    makeScripted(fake::ScriptedDrive::evenDisc(2, 75), "liblame_enc.so", [&] {
        std::shared_future<void> held;
        {
            std::lock_guard lock(gateMutex);
            held = gate;
        }
        if (held.valid()) {
            held.wait();
        }
    });
    for (const bool withdrawn : {true, false}) {
        SCOPED_TRACE(withdrawn ? "withdrawn" : "held");
        std::promise<void> release;
        {
            std::lock_guard lock(gateMutex);
            gate = release.get_future().share();
        }
        view.settings.prefix = withdrawn ? "Withdrawn" : "First";
        coordinator->startClicked();
        ASSERT_TRUE(pumpUntil([&] {
            return !coordinator->isOpening() && !coordinator->hasRipWorker() &&
                   !coordinator->hasEncodeWorker();
        }));
        ASSERT_FALSE(idle());
        {
            std::lock_guard lock(gateMutex);
            gate = {};  // the next run's worker goes unheld
        }
        view.settings.prefix = "Second";
        coordinator->startClicked();
        EXPECT_FALSE(coordinator->isOpening()) << "started before the last run ended";
        EXPECT_EQ(view.startText(), "Stop &It!");
        if (withdrawn) {
            coordinator->startClicked();
            EXPECT_EQ(view.startText(), "Start &It!");
        }
        EXPECT_FALSE(exists(folder.file(std::string(withdrawn ? "Withdrawn" : "First") + ".log")))
            << "the log waits for the run's end";
        release.set_value();
        ASSERT_TRUE(pumpToIdle());
    }
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(view.startText(), "Start &It!");
    for (const char* prefix : {"Withdrawn", "First", "Second"}) {
        EXPECT_TRUE(exists(folder.file(std::string(prefix) + ".log"))) << prefix;
        EXPECT_TRUE(exists(folder.file(std::string(prefix) + ".m3u8"))) << prefix;
        for (int track = 1; track <= 2; ++track) {
            EXPECT_TRUE(exists(folder.file(prefix + std::to_string(track) + ".mp3")))
                << prefix << track;
        }
    }
    EXPECT_EQ(coordinator->logPath(), folder.file("Second.log"));
}

TEST_F(CoordinatorTest, StopEncodeDropsTheQueueWhileTheRipGoesOn) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(4, 1500);
    script.readDelayMicros = 5000;
    makeScripted(std::move(script), kSlowEncoder);

    coordinator->startClicked();
    ASSERT_TRUE(pumpUntil([&] { return RecordingView::has(view.encodeStatuses, "track 1"); }));
    coordinator->stopEncodeClicked();
    ASSERT_TRUE(pumpUntil([&] { return !coordinator->isEncoding(); }));
    EXPECT_EQ(view.encodeStatuses.back(), "<done>");
    EXPECT_FALSE(view.stopEncodeVisible());
    EXPECT_TRUE(coordinator->isRipping());
    EXPECT_FALSE(exists(base(1) + ".mp3"));
    EXPECT_TRUE(exists(base(1) + ".wav"));

    // The next ripped track starts a new encode worker.
    ASSERT_TRUE(pumpUntil([&] { return coordinator->isEncoding(); }));
    EXPECT_TRUE(view.stopEncodeVisible());
    EXPECT_TRUE(coordinator->isRipping());
}

TEST_F(CoordinatorTest, NoDriveOrNoDiscLeavesEverythingIdleAndTheNextPressTriesAgain) {
    for (const bool noDisc : {false, true}) {
        SCOPED_TRACE(noDisc ? "no disc" : "no drive");
        requests.clear();
        view = RecordingView{};
        SetUp();
        fake::DriveScript script = fake::ScriptedDrive::evenDisc(2, 300);
        script.hasDrive = noDisc;
        script.tocFails = noDisc;
        fake::ScriptedDrive& drive = makeScripted(std::move(script));

        view.ripBar = 55;
        coordinator->startClicked();
        EXPECT_TRUE(coordinator->isOpening());
        ASSERT_TRUE(pumpToIdle());
        EXPECT_FALSE(coordinator->isRipping());
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(view.ripBar, 0);  // the refused start resets the bar
        // Said in the row and the status bar, and Start is Start again.
        EXPECT_EQ(view.ripStatuses, std::vector<std::string>{"no CD drive or no disc"});
        EXPECT_EQ(view.problems, std::vector<std::string>{"no CD drive or no disc"});
        EXPECT_EQ(view.startTexts, (std::vector<std::string>{"Stop &It!", "Start &It!"}));
        EXPECT_EQ(drive.counters().handlesOpened, drive.counters().handlesClosed);

        drive.script().hasDrive = true;
        drive.script().tocFails = false;
        ASSERT_TRUE(startAndOpen());
        EXPECT_TRUE(coordinator->isRipping());
        EXPECT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].requestIndex, 0);
        ASSERT_TRUE(pumpToIdle());
    }
}

TEST_F(CoordinatorTest, JobsRefusedByAFinishingEncoderGoToItsSuccessor) {
    addRippedRequest(3, 0.5);
    make();

    trackFinished(0);
    ASSERT_TRUE(coordinator->isEncoding());
    // Let the worker run out of jobs and announce it, without handling that yet.
    std::vector<TaggedMessage> backlog;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        if (auto m = queue.take(20ms)) {
            backlog.push_back(*m);
            finished = m->message == MSG_ENCODE_STATUS && m->lParam == EVENT_ALL_FINISHED;
        }
    }
    ASSERT_TRUE(finished);
    trackFinished(1);
    trackFinished(2);
    EXPECT_EQ(coordinator->heldJobCount(), 2u);

    for (const TaggedMessage& m : backlog) {
        handle(m);
    }
    ASSERT_TRUE(pumpToIdle());
    for (int track = 1; track <= 3; ++track) {
        EXPECT_TRUE(exists(base(track) + ".mp3")) << track;
        EXPECT_FALSE(exists(base(track) + ".wav")) << track;
    }
    EXPECT_EQ(withoutInitAndDone(view.encodeStatuses),
              (std::vector<std::string>{"track 1", "track 2", "track 3"}));
}

// Makes no encode worker on the calls named (1 for the first).
class FailingEncoderFactory final : public WorkerFactory {
  public:
    explicit FailingEncoderFactory(std::vector<int> failing) : failing_(std::move(failing)) {}
    std::unique_ptr<EncodeWorker> makeEncodeWorker() override {
        ++calls_;
        if (std::find(failing_.begin(), failing_.end(), calls_) != failing_.end()) {
            return nullptr;
        }
        return WorkerFactory::makeEncodeWorker();
    }

  private:
    std::vector<int> failing_;
    int calls_ = 0;
};

// An encode worker that cannot be started fails that track's encode: it is
// recorded and said, its encode stage ends, and the row closes naming it.
TEST_F(CoordinatorTest, AnEncodeWorkerThatCannotStartFailsItsTrack) {
    struct Case {
        const char* name;
        std::vector<int> failingStarts;
        std::vector<int> failedTracks;  // 1-based
        const char* lastRow;
    } cases[] = {
        {"every start fails", {1, 2}, {1, 2}, "<done: tracks 1, 2 failed>"},
        {"the first start fails", {1}, {1}, "<done: track 1 failed>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coordinator.reset();
        requests.clear();
        view = RecordingView{};
        addRippedRequest(2, 0.5);
        make(std::make_unique<FailingEncoderFactory>(c.failingStarts));

        trackFinished(0);
        trackFinished(1);
        ASSERT_TRUE(pumpToIdle());

        for (int track = 1; track <= 2; ++track) {
            SCOPED_TRACE(track);
            const bool failed = std::find(c.failedTracks.begin(), c.failedTracks.end(), track) !=
                                c.failedTracks.end();
            const std::optional<EncodeOutcome> encode =
                coordinator->outcomes().of(0, track - 1).encode;
            ASSERT_TRUE(encode.has_value());
            EXPECT_EQ(encode->result,
                      failed ? EncodeOutcome::Result::Failed : EncodeOutcome::Result::Encoded);
            // The ripped audio of a track that was not encoded is kept.
            EXPECT_EQ(exists(base(track) + ".wav"), failed);
            EXPECT_EQ(exists(base(track) + ".mp3"), !failed);
            const auto ended =
                std::find_if(view.trackEvents.begin(), view.trackEvents.end(), [&](const auto& e) {
                    return e.stage == Stage::Encode && e.track == track - 1 && e.ended;
                });
            ASSERT_NE(ended, view.trackEvents.end()) << "the encode tally never closes";
            EXPECT_EQ(ended->done, failed ? 0.0 : 1.0);
            if (failed) {
                EXPECT_TRUE(RecordingView::has(
                    view.problems, "track " + std::to_string(track) +
                                       ": encode failed: encoder library error (no encode "
                                       "worker could be started)"));
            }
        }
        ASSERT_FALSE(view.encodeStatuses.empty());
        EXPECT_EQ(view.encodeStatuses.back(), c.lastRow);
        EXPECT_EQ(view.encodeBar, 0);
        EXPECT_FALSE(view.stopEncodeVisible());
    }
}

TEST_F(CoordinatorTest, AStaleAllFinishedDoesNotStopANewerEncoder) {
    addRippedRequest(2, 3.0);
    make(std::make_unique<ScriptedFactory>(cdromLibraryApi(), kSlowEncoder));

    trackFinished(0);
    ASSERT_TRUE(pumpUntil([&] { return RecordingView::has(view.encodeStatuses, "track 1"); }));
    coordinator->stopEncodeClicked();
    // Handle the stop request: the first worker is joined, and its own
    // TRACK_FINISHED and ALL_FINISHED are now queued behind it.
    ASSERT_TRUE(pumpUntil([&] { return !coordinator->hasEncodeWorker(); }));
    trackFinished(1);  // a rip track finishing meanwhile starts a new worker
    ASSERT_TRUE(coordinator->hasEncodeWorker());

    ASSERT_TRUE(pumpToIdle());
    EXPECT_FALSE(exists(base(1) + ".mp3"));
    EXPECT_TRUE(exists(base(1) + ".wav"));
    EXPECT_TRUE(exists(base(2) + ".mp3"));
    EXPECT_FALSE(exists(base(2) + ".wav"));
}

// Holds the rip worker right after it told that its last track was ripped,
// so that a Stop can be pressed and reach it before it goes on.
class StopAfterTheLastTrack : public CoordinatorTest {
  protected:
    // Passes every message on; the worker thread that posts the last track's
    // end waits there until released.
    class GatedQueue final : public TaggedMessageQueue {
      public:
        GatedQueue(BlockingMessageQueue& inner, uint32_t lastTrack)
            : inner_(inner), lastTrack_(lastTrack) {}
        void postTagged(uint32_t sender, uint32_t message, uint32_t wParam,
                        uint32_t lParam) noexcept override {
            inner_.postTagged(sender, message, wParam, lParam);
            if (message == MSG_RIP_STATUS && lParam == EVENT_TRACK_FINISHED &&
                (wParam >> 16) == lastTrack_ && std::this_thread::get_id() != ui_) {
                reached_.set_value();
                mayGoOn_.wait();
            }
        }
        std::future<void> reached() { return reached_.get_future(); }
        void release() { goOn_.set_value(); }

      private:
        BlockingMessageQueue& inner_;
        const uint32_t lastTrack_;
        const std::thread::id ui_ = std::this_thread::get_id();
        std::promise<void> reached_;
        std::promise<void> goOn_;
        std::shared_future<void> mayGoOn_ = goOn_.get_future().share();
    };
    // Keeps a pointer to the rip worker it made, to see the stop reach it.
    class KeepingFactory final : public WorkerFactory {
      public:
        KeepingFactory(const CdromApi& api, RipWorker*& made) : api_(api), made_(made) {}
        std::unique_ptr<RipWorker> makeRipWorker() override {
            auto worker = std::make_unique<RipWorker>(api_, std::make_unique<PreviewMaker>());
            made_ = worker.get();
            return worker;
        }

      private:
        const CdromApi& api_;
        RipWorker*& made_;
    };

    void TearDown() override {
        if (!released_) {
            gated_.release();  // a failed check must not leave the worker waiting
        }
        CoordinatorTest::TearDown();
    }

    // Rips `script`'s two tracks, presses Stop once the last one is ripped
    // and its end is held on the worker's thread, lets the worker go on once
    // the stop has reached it, and waits for the end: both tracks whole.
    void ripAndStopAfterTheLastTrack(fake::DriveScript script) {
        drive = std::make_unique<fake::ScriptedDrive>(std::move(script));
        RipWorker* ripWorker = nullptr;
        coordinator = std::make_unique<Coordinator>(
            view, gated_, requests, std::make_unique<KeepingFactory>(drive->api(), ripWorker));
        std::future<void> lastTrackRipped = gated_.reached();

        ASSERT_TRUE(startAndOpen());
        ASSERT_TRUE(
            pumpUntil([&] { return lastTrackRipped.wait_for(0s) == std::future_status::ready; }));
        ASSERT_TRUE(pumpUntil([&] { return coordinator->outcomes().of(0, 1).rip.has_value(); }));
        coordinator->startClicked();  // Stop
        ASSERT_TRUE(pumpUntil([&] { return !coordinator->hasRipWorker(); }));
        ASSERT_NE(ripWorker, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!ripWorker->isStopRequested() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(ripWorker->isStopRequested());
        released_ = true;
        gated_.release();
        ASSERT_TRUE(pumpToIdle());

        for (int track = 0; track < 2; ++track) {
            EXPECT_EQ(coordinator->outcomes().of(0, track).rip->result, RipOutcome::Result::Whole);
        }
    }

    GatedQueue gated_{queue, 1};
    bool released_ = false;
};

// A Stop that reaches the rip worker once its last track is ripped cuts
// nothing short: the album's ReplayGain values, which need every track, are
// still worked out.
TEST_F(StopAfterTheLastTrack, KeepsTheAlbumsReplayGain) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(2, 750);
    script.readDelayMicros = 2000;  // the disc is open before the last track ends
    view.settings.sampleLoudness = "-16";
    ripAndStopAfterTheLastTrack(std::move(script));
    if (HasFatalFailure()) {
        return;
    }
    const std::optional<RunPreviews> run = runPreviewsOf(coordinator->outcomes(), 0);
    ASSERT_TRUE(run.has_value());
    EXPECT_TRUE(run->album.has_value()) << "every track was ripped";
    EXPECT_EQ(view.ripStatuses.back(), "<done>");
}

// The same for a run of samples: a Stop that reaches the rip worker once its
// last sample is ripped still has the sampler reel made of them all, not
// marked cancelled.
TEST_F(StopAfterTheLastTrack, KeepsTheSamplerReel) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(2, 1500);
    script.readDelayMicros = 5000;  // the disc is open before the last sample ends
    view.settings.fullTrack = false;
    view.settings.sample = "8";
    view.settings.fade = "2";
    view.settings.sampleReel = true;
    ripAndStopAfterTheLastTrack(std::move(script));
    if (HasFatalFailure()) {
        return;
    }
    const std::optional<RunPreviews> run = runPreviewsOf(coordinator->outcomes(), 0);
    ASSERT_TRUE(run.has_value());
    ASSERT_TRUE(run->reel.has_value());
    EXPECT_EQ(run->reel->result, ReelOutcome::Result::Made)
        << "every sample was ripped: " << run->reel->describe();
    const std::string reel = requests[0].jobs[0].reelBasePath;
    EXPECT_TRUE(exists(reel + ".mp3"));
    EXPECT_TRUE(exists(reel + ".cue"));
}

TEST_F(CoordinatorTest, TheMinimisedTitleFollowsBothRows) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(3, 1200);
    script.readDelayMicros = 4000;
    makeScripted(std::move(script), kSlowEncoder);
    view.minimised = true;

    coordinator->refreshTitle();
    EXPECT_EQ(view.titles.back(), "Tonvale Alpha 0.2.1");
    coordinator->startClicked();
    ASSERT_TRUE(pumpUntil([&] { return RecordingView::has(view.ripStatuses, "track 1"); }));
    EXPECT_EQ(view.titles.back(), "Tonvale Alpha 0.2.1 - ripping track 1");
    ASSERT_TRUE(pumpUntil([&] { return RecordingView::has(view.encodeStatuses, "track 1"); }));
    EXPECT_EQ(view.titles.back(),
              "Tonvale Alpha 0.2.1 - ripping " + view.ripStatuses.back() + ", encoding track 1");
    ASSERT_TRUE(pumpUntil([&] { return !coordinator->isRipping(); }));
    coordinator->refreshTitle();
    EXPECT_EQ(view.titles.back(), "Tonvale Alpha 0.2.1 - encoding " + view.encodeStatuses.back());

    // While the window is shown normally the title is left alone.
    view.minimised = false;
    const size_t titlesSoFar = view.titles.size();
    coordinator->refreshTitle();
    EXPECT_EQ(view.titles.size(), titlesSoFar);
}

TEST_F(CoordinatorTest, ClosingDuringARipLeavesNoPartialFile) {
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(3, 1500);
    script.readDelayMicros = 4000;
    fake::ScriptedDrive& drive = makeScripted(std::move(script), kSlowEncoder);

    coordinator->startClicked();
    ASSERT_TRUE(pumpUntil([&] { return RecordingView::has(view.ripStatuses, "track 2"); }));
    coordinator.reset();  // the panel goes away: both workers stop and are joined

    EXPECT_FALSE(exists(base(2) + ".wav"));  // cut short
    EXPECT_FALSE(exists(base(3) + ".wav"));
    // Track 1 is either encoded completely or still waits as its WAV file.
    EXPECT_NE(exists(base(1) + ".wav"), exists(base(1) + ".mp3"));
    EXPECT_EQ(drive.counters().handlesOpened, drive.counters().handlesClosed);
}

// Closing while the disc of a second run is still being opened ends that run
// with nothing of it written; the files of the run before, which ended long
// ago, are not written over with the second run's start.
TEST_F(CoordinatorTest, ClosingWhileTheNextDiscOpensLeavesTheLastRunsFilesAlone) {
    makeScripted(fake::ScriptedDrive::evenDisc(1, 75));
    view.settings.prefix = "First";
    ASSERT_TRUE(startAndOpen());
    ASSERT_TRUE(pumpToIdle());
    const std::string firstLog = folder.file("First.log");
    const std::string firstPlaylist = folder.file("First.m3u8");
    ASSERT_TRUE(exists(firstLog));
    ASSERT_TRUE(exists(firstPlaylist));
    writeFileBytes(firstLog, {'k', 'e', 'p', 't'});
    writeFileBytes(firstPlaylist, {'k', 'e', 'p', 't'});

    view.settings.prefix = "Second";
    coordinator->startClicked();  // the disc is being opened
    coordinator->shutdown();      // before the coordinator heard of it

    EXPECT_EQ(readFileBytes(firstLog), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_EQ(readFileBytes(firstPlaylist), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_FALSE(exists(folder.file("Second.log")));
    EXPECT_EQ(requests.size(), 1u);
}

TEST(CoordinatorSettings, NumbersFollowAtoiAndThePathJoinsWithASeparator) {
    struct Case {
        const char* sample;
        int32_t expected;
    } cases[] = {{"30", 30}, {"  42abc", 42}, {"abc", 0},
                 {"", 0},    {"-7", -7},      {"999999999", 999999999}};
    for (const Case& c : cases) {
        ScratchDir folder;
        fake::ScriptedDrive drive(fake::ScriptedDrive::evenDisc(1, 30));
        RecordingView view;
        view.settings.beginDir = folder.path().string() + "/";  // as the default "./"
        view.settings.prefix = "Track File Prefix";
        view.settings.sample = c.sample;
        BlockingMessageQueue queue;
        RequestList requests;
        Coordinator coordinator(view, queue, requests,
                                std::make_unique<ScriptedFactory>(drive.api(), "liblame_enc.so"));
        coordinator.startClicked();
        while (coordinator.isOpening()) {
            if (auto m = queue.take(20ms)) {
                coordinator.handleMessage(m->sender, m->message, m->wParam, m->lParam);
            }
        }
        ASSERT_EQ(requests.size(), 1u) << c.sample;
        EXPECT_EQ(requests[0].sampleSecs, c.expected) << c.sample;
        EXPECT_EQ(requests[0].basePath, folder.path().string() + "//Track File Prefix");
        coordinator.shutdown();
    }
}

}  // namespace
