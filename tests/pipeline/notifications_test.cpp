/*
 * Checks the pipeline's notification helpers: the fixed message numbers, the packing of request
 * and track index into one 32-bit word, and the classification of status messages. It also checks
 * the progress throttle, which lets a track's progress through only after it moves by more than
 * two percentage points. The remaining checks cover the progress bar position, the status text
 * holder, and WorkerNotifier, which posts through a throttle with its own message numbers.
 */
#include "pipeline/notifications.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording_target.h"

using namespace tonvale::pipeline;

namespace {

TEST(Notifications, MessageNumbersFollowTheFirstPrivateMessage) {
    EXPECT_EQ(MSG_REFRESH_TITLE, 1024u + 3);
    EXPECT_EQ(MSG_RIP_STATUS, 1024u + 4);
    EXPECT_EQ(MSG_RIP_PROGRESS, 1024u + 5);
    EXPECT_EQ(MSG_ENCODE_STATUS, 1024u + 6);
    EXPECT_EQ(MSG_ENCODE_PROGRESS, 1024u + 7);
}

// The identity is the track's low 16 bits in the high half and the request's low 16 bits in the
// low half. So 3/11 gives 0x000B0003, and a request of 65536 packs as 0. Unpacking returns the
// request unsigned and the track signed: -1/-1 comes back as 65535/-1.
TEST(Notifications, JobIdentityPacksTrackHighSignedAndRequestLowCutTo16Bits) {
    struct Case {
        int32_t request, track;
        uint32_t identity;
        JobIdentity unpacked;  // each index as the 16 bits the message keeps
    };
    const Case cases[] = {
        {0, 0, 0x00000000, {0, 0}},           {3, 11, 0x000B0003, {3, 11}},
        {65535, 98, 0x0062FFFF, {65535, 98}}, {65536, 1, 0x00010000, {0, 1}},
        {-1, -1, 0xFFFFFFFF, {65535, -1}},    {0x12345, 0x10002, 0x00022345, {0x2345, 2}},
    };
    for (const Case& c : cases) {
        TrackJob job;
        job.requestIndex = c.request;
        job.trackIndex = c.track;
        EXPECT_EQ(jobIdentity(job), c.identity) << c.request << "/" << c.track;
        EXPECT_EQ((JobIdentity{c.request, c.track}.pack()), c.identity);
        EXPECT_EQ(JobIdentity::unpack(c.identity), c.unpacked) << c.request << "/" << c.track;
    }
    // Only the request's low 16 bits are kept: 0x12345 gives 0x2345.
    EXPECT_EQ(allFinishedParam(0x12345), 0x2345u);
}

TEST(Notifications, ClassifiesEveryEventAndTheStopRequest) {
    struct Case {
        const char* name;
        uint32_t wParam, lParam;
        StatusEvent event;
        uint16_t word;
        int32_t number;
    };
    // The number is the track plus one. 0x00040002 is track 4, request 2, giving 5; track 0xFFFF
    // reads as -1, giving 0; 0x7FFF gives 32768. An lParam of -1 is the stop request and counts as
    // AllFinished.
    const Case cases[] = {
        {"init", 0, EVENT_INIT, StatusEvent::StatusChange, STATUS_INIT, 1},
        {"started", 0x00040002, EVENT_TRACK_STARTED, StatusEvent::StatusChange, STATUS_TRACK, 5},
        {"finished", 0x00040002, EVENT_TRACK_FINISHED, StatusEvent::TrackFinished, 0, 0},
        {"all finished", 0x00000002, EVENT_ALL_FINISHED, StatusEvent::AllFinished, 0, 0},
        {"stop request", 0, static_cast<uint32_t>(-1), StatusEvent::AllFinished, 0, 0},
        {"hidden track", 0xFFFF0000, EVENT_TRACK_STARTED, StatusEvent::StatusChange, STATUS_TRACK,
         0},
        {"last track", 0x7FFF0000, EVENT_TRACK_STARTED, StatusEvent::StatusChange, STATUS_TRACK,
         32768},
    };
    for (const Case& c : cases) {
        const StatusMessage m = classifyStatus(c.wParam, c.lParam);
        EXPECT_EQ(m.event, c.event) << c.name;
        // Word and number are checked only for status changes.
        if (c.event == StatusEvent::StatusChange) {
            EXPECT_EQ(m.word, c.word) << c.name;
            EXPECT_EQ(m.number, c.number) << c.name;
        }
    }
}

// Each case is one track: the throttle is reset, then fed (done, total) in
// order; `posted` says which calls get through.
struct ThrottleCase {
    const char* name;
    std::vector<std::pair<uint32_t, int32_t>> calls;
    std::vector<bool> posted;
    // Makes a failing case print its name instead of its bytes.
    friend void PrintTo(const ThrottleCase& c, std::ostream* out) { *out << c.name; }
};

class Throttle : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(Throttle, PostsOnlyAfterMoreThanTwoPoints) {
    const ThrottleCase& c = GetParam();
    ProgressThrottle throttle;
    throttle.beginTrack();
    ASSERT_EQ(c.calls.size(), c.posted.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
        EXPECT_EQ(throttle.admit(c.calls[i].first, c.calls[i].second), c.posted[i]) << "call " << i;
    }
}

// The first call of a track posts even at 0, but 0 of 0 never does, and 5 of 0 posts once. Exactly
// 2 points more (20 of 1000, or 250 to 270) is held, while 2.1 points gets through. Names use
// underscores because they become test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, Throttle,
    ::testing::Values(
        ThrottleCase{"first_at_zero", {{0, 1000}}, {true}},
        ThrottleCase{"below_two_points", {{0, 1000}, {19, 1000}, {21, 1000}}, {true, false, true}},
        ThrottleCase{"exactly_two_points", {{0, 1000}, {20, 1000}}, {true, false}},
        ThrottleCase{"exactly_two_points_later",
                     {{250, 1000}, {270, 1000}, {271, 1000}},
                     {true, false, true}},
        ThrottleCase{"zero_of_zero_never", {{0, 0}, {0, 0}}, {false, false}},
        ThrottleCase{"some_of_zero_once", {{5, 0}, {10, 0}}, {true, false}},
        ThrottleCase{"done_taken_unsigned", {{0xFFFFFFFFu, 100}}, {true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressThrottle, ZeroToHundredPercentGivesAtMostFiftyPosts) {
    ProgressThrottle throttle;
    throttle.beginTrack();
    int posts = 0;
    // About 14286 calls at steps of 7. With each post more than 2000 past the last, at most 50 can
    // get through; the lower bound leaves room for where the steps land.
    for (uint32_t done = 0; done <= 100000; done += 7) {
        posts += throttle.admit(done, 100000) ? 1 : 0;
    }
    EXPECT_GE(posts, 45);
    EXPECT_LE(posts, 50);
}

TEST(ProgressThrottle, EveryTrackStartsAfresh) {
    ProgressThrottle throttle;
    throttle.beginTrack();
    EXPECT_TRUE(throttle.admit(100, 100));
    // Going back from 100% to 0 is not a rise, so it is held until beginTrack resets the last
    // percent.
    EXPECT_FALSE(throttle.admit(0, 100));
    throttle.beginTrack();
    EXPECT_TRUE(throttle.admit(0, 100));
    EXPECT_EQ(throttle.lastPercent(), 0.0f);
}

TEST(Notifications, ProgressBarPositionIsTruncatedAndClamped) {
    struct Case {
        uint32_t done;
        int32_t total;
        int position;
    };
    // Positions are truncated (999 of 1000 gives 99) and clamped (300 of 100 gives 100). A zero or
    // negative total gives 0.
    const Case cases[] = {
        {0, 100, 0}, {999, 1000, 99}, {1000, 1000, 100}, {0, 0, 0},
        {5, 0, 0},   {5, -10, 0},     {300, 100, 100},   {0xFFFFFFFFu, 0x7FFFFFFF, 100}};
    for (const Case& c : cases) {
        EXPECT_EQ(progressBarPosition(c.done, c.total), c.position) << c.done << "/" << c.total;
    }
}

TEST(StatusText, EachWordSetsOrKeepsTheText) {
    struct Case {
        uint16_t word;
        int32_t number;
        std::optional<std::string> text;
    };
    // Run in order on one holder: QUERY and unknown words see what the
    // previous case left.
    const Case cases[] = {
        {STATUS_QUERY, 0, ""},          {STATUS_INIT, 7, "<initing>"},
        {STATUS_TRACK, 10, "track 10"}, {STATUS_QUERY, 99, "track 10"},
        {0, 5, std::nullopt},           {0xFFFB, 5, std::nullopt},
        {STATUS_QUERY, 0, "track 10"},  {STATUS_TRACK, 0, "track 0"},
        {STATUS_DONE, 3, "<done>"},     {STATUS_REEL, 4, "<sampler reel>"},
    };
    StatusText status;
    // The words serve, in order, INIT, DONE, the TRACK prefix and REEL, as the cases show.
    status.setWords({"<initing>", "<done>", "track", "<sampler reel>"});
    for (const Case& c : cases) {
        EXPECT_EQ(status.update(c.word, c.number), c.text) << std::hex << c.word;
    }
}

TEST(WorkerNotifier, PostsItsOwnMessageNumbersAndResetsTheThrottlePerTrack) {
    RecordingTarget target;
    // Every post uses the two numbers given here, whatever they are.
    WorkerNotifier notifier(MSG_ENCODE_STATUS, MSG_ENCODE_PROGRESS);
    notifier.setTarget(&target);
    TrackJob job;
    job.requestIndex = 2;
    job.trackIndex = 4;

    notifier.postStatus(0, EVENT_INIT);
    notifier.postTrackStarted(job);
    notifier.progress(0, 50);
    notifier.progress(50, 50);
    notifier.postTrackFinished(job);
    // A new track start resets the throttle, so the second progress(0, 50) posts again even though
    // 100% was last posted.
    notifier.postTrackStarted(job);
    notifier.progress(0, 50);
    notifier.postAllFinished(job.requestIndex);

    const std::vector<Posted> expected = {
        {MSG_ENCODE_STATUS, 0, EVENT_INIT},
        {MSG_ENCODE_STATUS, 0x00040002, EVENT_TRACK_STARTED},
        {MSG_ENCODE_PROGRESS, 0, 50},
        {MSG_ENCODE_PROGRESS, 50, 50},
        {MSG_ENCODE_STATUS, 0x00040002, EVENT_TRACK_FINISHED},
        {MSG_ENCODE_STATUS, 0x00040002, EVENT_TRACK_STARTED},
        {MSG_ENCODE_PROGRESS, 0, 50},
        {MSG_ENCODE_STATUS, 2, EVENT_ALL_FINISHED},
    };
    EXPECT_EQ(target.messages(), expected);
}

}  // namespace
