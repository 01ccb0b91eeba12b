// Several encode workers taking the ripped tracks from one queue: each track
// encoded by exactly one of them, whatever stops come when; the row naming
// every track in progress and one bar for the encoding as a whole; Stop
// Encode stopping them all; the workers' priority.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coordination_test_support.h"

using namespace tonvale::coordination;
using namespace tonvale::pipeline;
using namespace tonvale::encode;
using namespace tonvale::common;

namespace {

using namespace coordination_test;

class ParallelEncodingTest : public CoordinatorTest {
  protected:
    // How often each track's encode was started, by any worker.
    std::map<int32_t, int> encodeStarts(int32_t requestIndex) const {
        std::map<int32_t, int> starts;
        for (const TaggedMessage& m : handled) {
            if (m.message == MSG_ENCODE_STATUS && m.lParam == EVENT_TRACK_STARTED &&
                static_cast<int32_t>(m.wParam & 0xFFFF) == requestIndex) {
                ++starts[static_cast<int32_t>(m.wParam >> 16)];
            }
        }
        return starts;
    }
    // Names in the output folder that a finished run must not leave.
    std::vector<std::string> partialFiles() const {
        std::vector<std::string> partial;
        for (const std::string& name : folderNames()) {
            if (name.find(".part") != std::string::npos) {
                partial.push_back(name);
            }
        }
        return partial;
    }
};

TEST_F(ParallelEncodingTest, TwoEncodersShareTheTracksAndTheRowNamesBoth) {
    makeScripted(fake::ScriptedDrive::evenDisc(4, 150), kSlowEncoder);
    view.settings.encodeJobs = 2;
    view.minimised = true;

    coordinator->startClicked();
    ASSERT_TRUE(pumpUntil([&] { return RecordingView::has(view.encodeStatuses, "tracks 1, 2"); }));
    EXPECT_EQ(coordinator->encoderCount(), 2u);
    EXPECT_TRUE(view.stopEncodeVisible());
    EXPECT_TRUE(view.titles.back().ends_with(", encoding tracks 1, 2")) << view.titles.back();
    ASSERT_TRUE(pumpToIdle());

    EXPECT_EQ(view.encodeStatuses.front(), "<initing>");
    EXPECT_EQ(view.encodeStatuses.back(), "<done>");
    EXPECT_FALSE(view.stopEncodeVisible());
    EXPECT_EQ(view.encodeBar, 0);
    // One bar for the encoding as a whole: it only grows until the end.
    ASSERT_GE(view.encodeBars.size(), 3u);
    const std::vector<int> running(view.encodeBars.begin(), view.encodeBars.end() - 1);
    EXPECT_TRUE(std::is_sorted(running.begin(), running.end()));
    EXPECT_GE(running.back(), 95);
    for (int track = 1; track <= 4; ++track) {
        EXPECT_TRUE(exists(base(track) + ".mp3")) << track;
        EXPECT_FALSE(exists(base(track) + ".wav")) << track;
        EXPECT_EQ(encodeStarts(0)[track - 1], 1) << track;
    }
    // Every track ends both stages for a front end that counts the time.
    for (const Stage stage : {Stage::Rip, Stage::Encode}) {
        std::set<int32_t> ended;
        for (const auto& e : view.trackEvents) {
            if (e.stage == stage && e.ended && e.done == 1.0) {
                ended.insert(e.track);
            }
        }
        EXPECT_EQ(ended, (std::set<int32_t>{0, 1, 2, 3}));
    }
}

// A disc read faster than it is encoded: once the two encoders are on
// tracks 1 and 2, every other track waits, and each free encoder takes the
// longest of them (the oldest of equally long ones), so that no long track
// is left to one encoder at the end. Each file is still its own track's.
TEST_F(ParallelEncodingTest, AFreeEncoderTakesTheLongestWaitingTrackFirst) {
    const std::vector<uint32_t> frames = {300, 300, 80, 450, 150, 300, 220, 450};
    fake::DriveScript script;
    script.trackStarts.clear();
    uint32_t start = 0;
    for (const uint32_t length : frames) {
        script.trackStarts.push_back(start);
        start += length;
    }
    script.leadOut = start;
    makeScripted(std::move(script), kSlowEncoder);
    view.settings.encodeJobs = 2;

    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());

    std::vector<int32_t> started;
    for (const TaggedMessage& m : handled) {
        if (m.message == MSG_ENCODE_STATUS && m.lParam == EVENT_TRACK_STARTED) {
            started.push_back(static_cast<int32_t>(m.wParam >> 16));
        }
    }
    ASSERT_EQ(started.size(), frames.size());
    // Tracks 1 and 2 start the two encoders as they come off the disc.
    EXPECT_EQ(std::set<int32_t>(started.begin(), started.begin() + 2), (std::set<int32_t>{0, 1}));
    EXPECT_EQ(std::vector<int32_t>(started.begin() + 2, started.end()),
              (std::vector<int32_t>{3, 7, 5, 6, 4, 2}));
    for (size_t track = 1; track <= frames.size(); ++track) {
        const std::string mp3 = base(static_cast<int>(track)) + ".mp3";
        ASSERT_TRUE(exists(mp3)) << track;
        EXPECT_FALSE(exists(base(static_cast<int>(track)) + ".wav")) << track;
    }
}

// The run's last track would be encoded by one encoder while the other
// idles: both encode a segment of it, and the one that finishes last joins
// them. The track is started by two workers and finished once; its MP3
// decodes to exactly the track's length, and no segment is left. Stopped
// halfway, the split leaves the WAV and nothing else.
TEST_F(ParallelEncodingTest, TheLastTrackIsSharedByTheEncodersAndJoinedWhole) {
    constexpr uint32_t kFrames = 40 * 75;  // 40 s: two segments
    makeScripted(fake::ScriptedDrive::evenDisc(1, kFrames));
    view.settings.encodeJobs = 2;
    coordinator->startClicked();
    ASSERT_TRUE(pumpToIdle());

    std::set<uint32_t> starters;
    int finished = 0;
    for (const TaggedMessage& m : handled) {
        if (m.message == MSG_ENCODE_STATUS && m.lParam == EVENT_TRACK_STARTED) {
            starters.insert(m.sender);
        }
        finished += m.message == MSG_ENCODE_STATUS && m.lParam == EVENT_TRACK_FINISHED;
    }
    EXPECT_EQ(starters.size(), 2u);
    EXPECT_EQ(finished, 1);
    const std::optional<EncodeOutcome> encode = coordinator->outcomes().of(0, 0).encode;
    ASSERT_TRUE(encode);
    EXPECT_EQ(encode->result, EncodeOutcome::Result::Encoded) << encode->describe();
    const std::string decoded = folder.file("decoded.wav");
    ASSERT_EQ(
        std::system(("mpg123 -q -w '" + decoded + "' '" + base(1) + ".mp3' 2>/dev/null").c_str()),
        0)
        << "mpg123 is missing or cannot decode the joined file";
    EXPECT_EQ(fs::file_size(decoded), kWavHeaderSize + uint64_t{kFrames} * kBytesPerCdFrame);
    fs::remove(decoded);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"Track.log", "Track.m3u8", "Track1.mp3"}));

    // Stopped while the segments are encoded by a slow encoder.
    fs::remove(base(1) + ".mp3");
    makeScripted(fake::ScriptedDrive::evenDisc(1, kFrames), kSlowEncoder);
    view.settings.encodeJobs = 2;
    coordinator->startClicked();
    ASSERT_TRUE(pumpUntil([&] { return coordinator->encoderCount() == 2; }));
    coordinator->stopEncodeClicked();
    ASSERT_TRUE(pumpToIdle());
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"Track.log", "Track.m3u8", "Track1.wav"}));
}

TEST_F(ParallelEncodingTest, StopEncodeStopsEveryEncoderAndDropsWhatWaits) {
    makeScripted(fake::ScriptedDrive::evenDisc(5, 300), kSlowEncoder);
    view.settings.encodeJobs = 2;

    coordinator->startClicked();
    ASSERT_TRUE(pumpUntil([&] { return RecordingView::has(view.encodeStatuses, "tracks 1, 2"); }));
    ASSERT_TRUE(pumpUntil([&] { return !coordinator->isRipping(); }));
    coordinator->stopEncodeClicked();
    ASSERT_TRUE(pumpUntil([&] { return !coordinator->isEncoding(); }));
    EXPECT_EQ(coordinator->encoderCount(), 0u);
    EXPECT_EQ(view.encodeStatuses.back(), "<done>");
    EXPECT_FALSE(view.stopEncodeVisible());
    ASSERT_TRUE(pumpToIdle());

    // Both encodes in progress were cancelled and nothing else was started:
    // every track waits as its WAV file.
    for (int track = 1; track <= 5; ++track) {
        EXPECT_TRUE(exists(base(track) + ".wav")) << track;
        EXPECT_FALSE(exists(base(track) + ".mp3")) << track;
    }
    EXPECT_EQ(encodeStarts(0), (std::map<int32_t, int>{{0, 1}, {1, 1}}));
    EXPECT_TRUE(partialFiles().empty());
}

// Many short tracks through two or three encoders, with Stop Encode or Stop
// pressed at random moments: no track is encoded twice, every ripped track
// ends as its MP3 or, when a stop came first, as its WAV, never both, and
// no partial file is left. Without a stop every track is encoded. Built
// under ThreadSanitizer in CI.
TEST_F(ParallelEncodingTest, EveryTrackIsEncodedOnceWhateverStopsComeWhen) {
    constexpr int kRounds = 16;
    constexpr int kTracks = 24;
    std::mt19937 random(20261213);
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(kTracks, 8);
    makeScripted(script);
    int handOffs = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const std::string& name : folderNames()) {
            fs::remove(folder.file(name));
        }
        handled.clear();
        view.settings.encodeJobs = 2 + round % 2;
        // 0: no stop; 1: Stop Encode; 2: Stop; after this many messages.
        const int stop = static_cast<int>(random() % 3);
        const size_t stopAfter = random() % 120;

        ASSERT_TRUE(startAndOpen());
        const int32_t request = static_cast<int32_t>(requests.size()) - 1;
        bool stopped = stop == 0;
        ASSERT_TRUE(pumpUntil([&] {
            if (!stopped && handled.size() >= stopAfter) {
                stop == 1 ? coordinator->stopEncodeClicked() : coordinator->startClicked();
                stopped = true;
            }
            return stopped && idle();
        }));
        ASSERT_TRUE(pumpToIdle());

        const std::map<int32_t, int> starts = encodeStarts(request);
        for (int32_t track = 0; track < kTracks; ++track) {
            const std::string name = base(track + 1);
            const TrackOutcome outcome = coordinator->outcomes().of(request, track);
            const bool ripped = outcome.rip && outcome.rip->wroteFile();
            const auto started = starts.find(track);
            EXPECT_LE(started == starts.end() ? 0 : started->second, 1) << "track " << track + 1;
            if (stop == 0) {
                EXPECT_TRUE(ripped) << track + 1;
                EXPECT_EQ(started == starts.end() ? 0 : started->second, 1) << track + 1;
            }
            if (!ripped) {
                EXPECT_FALSE(exists(name + ".wav") || exists(name + ".mp3")) << track + 1;
                continue;
            }
            ++handOffs;
            const bool encoded =
                outcome.encode && outcome.encode->result == EncodeOutcome::Result::Encoded;
            EXPECT_EQ(exists(name + ".mp3"), encoded) << track + 1;
            EXPECT_NE(exists(name + ".mp3"), exists(name + ".wav")) << track + 1;
        }
        EXPECT_TRUE(partialFiles().empty());
        // The run's log was written once the last worker had ended, telling
        // every track.
        std::ifstream log(folder.file("Track.log"));
        std::stringstream text;
        text << log.rdbuf();
        EXPECT_NE(text.str().find("\nTrack " + std::to_string(kTracks) + "\n"), std::string::npos);
    }
    EXPECT_GE(handOffs, 150) << "too few tracks reached the encoders to tell";
}

// The nice value of each of this process's threads, by thread id.
std::map<int, int> threadNiceValues() {
    std::map<int, int> nice;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return nice;
    }
    while (const dirent* entry = readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid > 0) {
            errno = 0;
            const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
            if (errno == 0) {
                nice[tid] = value;
            }
        }
    }
    closedir(tasks);
    return nice;
}

TEST_F(ParallelEncodingTest, WorkersRunTheAskedStepsNicerThanTheProgram) {
    const int own = getpriority(PRIO_PROCESS, 0);
    if (own > 16) {
        GTEST_SKIP() << "the tests run too nice already to tell";
    }
    for (const int steps : {0, 3}) {
        SCOPED_TRACE("steps " + std::to_string(steps));
        fake::DriveScript script = fake::ScriptedDrive::evenDisc(2, 300);
        script.readDelayMicros = 20000;  // the rip worker stays long enough to be seen
        makeScripted(std::move(script), kSlowEncoder);
        view.settings.encodeJobs = 2;
        view.settings.workerNice = steps;
        coordinator->startClicked();
        ASSERT_TRUE(pumpUntil([&] { return coordinator->isEncoding(); }));
        // The rip worker and one encoder, each at its nice value once its
        // thread has taken its first step.
        std::map<int, int> nice;
        const auto atSteps = [&] {
            nice = threadNiceValues();
            return std::count_if(nice.begin(), nice.end(),
                                 [&](const auto& t) { return t.second == own + steps; });
        };
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (atSteps() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_GE(atSteps(), 2);
        for (const auto& [tid, value] : nice) {
            EXPECT_TRUE(value == own || value == own + steps)
                << "thread " << tid << " at " << value;
        }
        coordinator->startClicked();  // Stop
        ASSERT_TRUE(pumpToIdle());
    }
}

}  // namespace
