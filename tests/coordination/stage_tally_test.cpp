// The tally behind the bar of several encoders and the batch mode's time
// left: tracks weighed by their audio, what ended leaves the work to do.
#include <gtest/gtest.h>

#include "app/coordination/stage_tally.h"
#include "pipeline/track_audio.h"

using namespace tonvale::coordination;
using namespace tonvale::pipeline;
using namespace tonvale::rip;

namespace {

TEST(StageTally, WeighsTracksByTheirAudioAndDropsWhatEndsUndone) {
    StageTally tally;
    tally.reset({100, 300, 0, 600});
    EXPECT_EQ(tally.fractionDone(), 0.0);
    EXPECT_EQ(tally.remainingBytes(), 1000.0);

    tally.progress(1, 0.5);  // 150 of 300
    // Two encoders sharing the track each tell their own stretch: the bar
    // does not go back when the one behind speaks last.
    tally.progress(1, 0.4);
    EXPECT_DOUBLE_EQ(tally.doneBytes(), 150.0);
    EXPECT_DOUBLE_EQ(tally.remainingBytes(1), 150.0);
    tally.end(0, 1.0);
    EXPECT_DOUBLE_EQ(tally.fractionDone(), 250.0 / 1000.0);
    // A track that will not be done at all is no longer work to do.
    tally.end(3, 0.0);
    EXPECT_DOUBLE_EQ(tally.remainingBytes(), 150.0);
    EXPECT_DOUBLE_EQ(tally.fractionDone(), 250.0 / 400.0);
    // An ended track keeps its end; later reports and indices outside the
    // run change nothing.
    tally.progress(0, 0.2);
    tally.end(0, 0.5);
    tally.progress(7, 0.5);
    tally.progress(-1, 0.5);
    EXPECT_DOUBLE_EQ(tally.doneBytes(), 250.0);
    tally.progress(1, 2.0);  // clamped to the whole track
    EXPECT_DOUBLE_EQ(tally.fractionDone(), 1.0);

    // Without weights every track counts the same.
    tally.reset({0, 0});
    tally.end(0, 1.0);
    EXPECT_DOUBLE_EQ(tally.fractionDone(), 0.5);
}

TEST(TrackAudio, IsTheTrackOrTheSampleAndNothingForDataTracks) {
    RipRequest request;
    // Tracks of 600 frames (8 s), 3000 frames (40 s) and a data track.
    request.disc.toc = DiscToc::fromLsns({0, 600, 3600}, {false, false, true}, 4000);
    struct Case {
        bool fullTrack;
        int32_t sampleSecs;
        std::vector<uint64_t> bytes;
    } cases[] = {
        {true, 30, {600 * 2352, 3000 * 2352, 0}},
        {false, 30, {600 * 2352, 30 * 176400, 0}},
        {false, 0, {0, 0, 0}},
        {false, -1, {600 * 2352, 3000 * 2352, 0}},  // no limit: the whole track
    };
    for (const Case& c : cases) {
        request.fullTrack = c.fullTrack;
        request.sampleSecs = c.sampleSecs;
        for (int32_t track = 0; track < 3; ++track) {
            EXPECT_EQ(trackAudioBytes(request, track), c.bytes[track])
                << c.fullTrack << " " << c.sampleSecs << " track " << track;
        }
        EXPECT_EQ(trackAudioBytes(request, 3), 0u);
        EXPECT_EQ(trackAudioBytes(request, -1), 0u);
    }
}

}  // namespace
