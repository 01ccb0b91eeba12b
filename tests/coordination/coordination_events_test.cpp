// The coordinator's edge: each message a worker posts, packed as the workers
// pack it, comes out as the event with the right stage and fields.
#include <gtest/gtest.h>

#include <variant>

#include "app/coordination/coordination_events.h"
#include "app/coordination/tagged_message_queue.h"
#include "pipeline/notifications.h"

using namespace tonvale::coordination;
using namespace tonvale::pipeline;

namespace {

// Builds a job with only its request and track indices set.
TrackJob jobOf(int32_t requestIndex, int32_t trackIndex) {
    TrackJob job;
    job.requestIndex = requestIndex;
    job.trackIndex = trackIndex;
    return job;
}

TEST(CoordinationEvents, TrackFinishedUnpacksTheJobAsTheWorkersPackIt) {
    struct Case {
        uint32_t message;
        Stage stage;
        int32_t requestIndex, trackIndex;
    } cases[] = {{MSG_RIP_STATUS, Stage::Rip, 0, 0},
                 {MSG_RIP_STATUS, Stage::Rip, 2, 5},
                 {MSG_ENCODE_STATUS, Stage::Encode, 3, 98},
                 {MSG_ENCODE_STATUS, Stage::Encode, 65535, 32767},
                 {MSG_RIP_STATUS, Stage::Rip, 1, -1}};
    // The cases include 65535, 32767 and a track index of -1, and each must come back unchanged
    // through jobIdentity and workerEventOf.
    for (const Case& c : cases) {
        const auto event = workerEventOf(
            c.message, jobIdentity(jobOf(c.requestIndex, c.trackIndex)), EVENT_TRACK_FINISHED);
        // An ASSERT here ends the whole test, not just this case, when a message yields no event
        // or an event of the wrong kind.
        ASSERT_TRUE(event.has_value());
        const auto* finished = std::get_if<TrackFinished>(&*event);
        ASSERT_NE(finished, nullptr) << c.requestIndex << "/" << c.trackIndex;
        EXPECT_EQ(finished->stage, c.stage);
        EXPECT_EQ(finished->requestIndex, c.requestIndex);
        EXPECT_EQ(finished->trackIndex, c.trackIndex);
    }
}

TEST(CoordinationEvents, StatusAndProgressKeepTheirWordsAndNumbers) {
    // A track started: its status word and 1-based number.
    auto event = workerEventOf(MSG_ENCODE_STATUS, 6u << 16, EVENT_TRACK_STARTED);
    const auto* changed = std::get_if<StatusChanged>(&*event);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->stage, Stage::Encode);
    EXPECT_EQ(changed->word, STATUS_TRACK);
    EXPECT_EQ(changed->number, 7);

    // EVENT_REEL carries no number, so only the stage's word is checked.
    event = workerEventOf(MSG_RIP_STATUS, 0, EVENT_REEL);
    changed = std::get_if<StatusChanged>(&*event);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->word, STATUS_REEL);

    // The coordinator's own stop request and a worker's end look alike.
    for (const uint32_t wParam : {0u, allFinishedParam(4)}) {
        event = workerEventOf(MSG_RIP_STATUS, wParam, EVENT_ALL_FINISHED);
        // The stage comes from the message, whatever wParam holds.
        ASSERT_TRUE(std::holds_alternative<AllFinished>(*event)) << wParam;
        EXPECT_EQ(std::get<AllFinished>(*event).stage, Stage::Rip);
    }

    // A total the drive could not tell (-1) moves no bar.
    struct Case {
        uint32_t done, total;
        int bar;
        double fraction;
    } cases[] = {
        {50, 200, 25, 0.25}, {0, 0, 0, 0.0}, {10, 0xFFFFFFFF, 0, 0.0}, {300, 200, 100, 1.0}};
    // Traced: 50 of 200 gives bar 25 and fraction 0.25; a zero total gives 0; 0xFFFFFFFF, the -1
    // total as unsigned, gives 0; 300 of 200 is held at 100 and 1.0.
    for (const Case& c : cases) {
        event = workerEventOf(MSG_RIP_PROGRESS, c.done, c.total);
        const auto* progress = std::get_if<Progress>(&*event);
        ASSERT_NE(progress, nullptr);
        // The bar is a whole percentage, and the fraction is the same share from 0 to 1.
        EXPECT_EQ(progress->barPosition(), c.bar) << c.done << "/" << c.total;
        EXPECT_DOUBLE_EQ(progress->fraction(), c.fraction) << c.done << "/" << c.total;
    }
}

TEST(CoordinationEvents, OnlyKnownMessagesAreEvents) {
    EXPECT_TRUE(std::holds_alternative<WorkerEnded>(*workerEventOf(MSG_WORKER_ENDED, 0, 0)));
    EXPECT_TRUE(std::holds_alternative<TitleDue>(*workerEventOf(MSG_REFRESH_TITLE, 0, 0)));
    // The opening's result is the opener's, not the message's.
    EXPECT_FALSE(workerEventOf(MSG_DISC_OPENED, 1, 0).has_value());
    // 1024 is no message the coordinator knows, so it yields no event.
    EXPECT_FALSE(workerEventOf(1024, 0, 0).has_value());
    // The value just past MSG_WORKER_ENDED must not be taken for a known message either.
    EXPECT_FALSE(workerEventOf(MSG_WORKER_ENDED + 1, 0, 0).has_value());
}

}  // namespace
