// The checksums a rip tells in its outcome: equal to the same sums taken
// independently over the WAV file it wrote (zlib's CRC32, TrackChecksums at
// the place the case states, whipper's tool where installed), for the
// track's place among the disc's audio tracks, read offsets, samples and
// unreadable chunks; the checksum thread's hand-over of chunk buffers; and no
// thread or file left when a rip is cancelled or fails.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rip/cd_drive.h"
#include "rip/checksum_thread.h"
#include "rip/checksums.h"
#include "rip/wav_header.h"
#include "tests/fakes/scratch_dir.h"
#include "tests/fakes/scripted_drive.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::rip;
using namespace tonvale::common;

void PrintTo(TrackPlace place, std::ostream* os);

namespace {

// The checksums of the WAV file at `path`, taken over its bytes after the
// header. `place` is where the case says the track stands; without it the
// rip was a sample and has no AccurateRip checksums.
void expectChecksumsOfTheFile(const RipOutcome& outcome, const std::string& path,
                              std::optional<TrackPlace> place) {
    ASSERT_TRUE(outcome.wroteFile()) << outcome.describe();
    ASSERT_TRUE(outcome.checksums.has_value());
    const std::vector<uint8_t> file = readFileBytes(path);
    ASSERT_GE(file.size(), kWavHeaderSize);
    const uint8_t* audio = file.data() + kWavHeaderSize;
    const size_t size = file.size() - kWavHeaderSize;

    const uLong crc = crc32(crc32(0, nullptr, 0), audio, static_cast<uInt>(size));
    EXPECT_EQ(outcome.checksums->crc32, crc);
    if (!place) {
        EXPECT_FALSE(outcome.checksums->accurateRip.has_value()) << "a sample has none";
        return;
    }
    ASSERT_TRUE(outcome.checksums->accurateRip.has_value());
    TrackChecksums expected(size / 4, *place);
    expected.add(audio, size);
    EXPECT_EQ(outcome.checksums->accurateRip->v1, expected.accurateRipV1());
    EXPECT_EQ(outcome.checksums->accurateRip->v2, expected.accurateRipV2());
}

// --- ripped from a scripted drive through CdDrive -------------------------

constexpr int kAttempts = kReadAttempts;

struct ScriptedCase {
    const char* name;
    std::vector<uint32_t> trackStarts = {};
    uint32_t leadOut = 0;
    std::set<size_t> dataTracks = {};
    int trackIndex = 0;
    std::optional<TrackPlace> place;  // as the AccurateRip sums must take it; none for samples
    int32_t readOffset = 0;
    int32_t sampleSecs = -1;  // >= 0: a sample of this length
    int32_t fadeSecs = 0;
    std::map<uint32_t, int> failingReads = {};  // drive frame a read starts at -> failures
    bool unreadable = false;                    // whether the outcome tells unreadable stretches
};

void PrintTo(const ScriptedCase& c, std::ostream* os) {
    *os << c.name;
}

class RipChecksumsOfScriptedDiscs : public ::testing::TestWithParam<ScriptedCase> {
  protected:
    ScratchDir dir_;
};

TEST_P(RipChecksumsOfScriptedDiscs, EqualTheSumsOfTheWrittenFile) {
    const ScriptedCase& c = GetParam();
    fake::DriveScript script;
    script.trackStarts = c.trackStarts;
    script.leadOut = c.leadOut;
    script.dataTracks = c.dataTracks;
    script.failingReads = c.failingReads;
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    ASSERT_EQ(cd.open(), static_cast<int>(c.trackStarts.size()));

    RipParams params;
    params.basePath = dir_.file("track");
    params.trackIndex = c.trackIndex;
    params.readOffset = c.readOffset;
    params.useSample = c.sampleSecs >= 0 ? 1 : 0;
    params.sampleSecs = c.sampleSecs;
    params.fadeSecs = c.fadeSecs;
    params.trackPlace = TrackPlace::Only;  // whatever the caller says, the disc decides
    RipOutcome outcome;
    params.outcome = &outcome;
    ASSERT_EQ(cd.ripTrack(params), 0);
    cd.close();

    EXPECT_EQ(outcome.result, c.unreadable ? RipOutcome::Result::WithUnreadableStretches
                                           : RipOutcome::Result::Whole);
    expectChecksumsOfTheFile(outcome, dir_.file("track.wav"), c.place);
    if (c.place) {
        EXPECT_EQ(cd.audioTrackPlace(c.trackIndex), *c.place);
    }
}

// Track lengths are no multiples of 26 frames, so every track ends with a
// short read. The scripted audio is never 0, so each place rule changes the
// AccurateRip sums.
const std::vector<uint32_t> kThreeTracks{0, 1000, 2500};
constexpr uint32_t kThreeTracksEnd = 4001;

INSTANTIATE_TEST_SUITE_P(
    Cases, RipChecksumsOfScriptedDiscs,
    ::testing::Values(
        ScriptedCase{"First", kThreeTracks, kThreeTracksEnd, {}, 0, TrackPlace::First},
        ScriptedCase{"Middle", kThreeTracks, kThreeTracksEnd, {}, 1, TrackPlace::Middle},
        ScriptedCase{"Last", kThreeTracks, kThreeTracksEnd, {}, 2, TrackPlace::Last},
        ScriptedCase{"Only", {0}, 777, {}, 0, TrackPlace::Only},
        // Shorter than the 5 frames either edge rule leaves out.
        ScriptedCase{"ShortFirst", {0, 3, 600}, 1200, {}, 0, TrackPlace::First},
        ScriptedCase{"ShortMiddle", {0, 600, 603}, 1200, {}, 1, TrackPlace::Middle},
        ScriptedCase{"ShortLast", {0, 600}, 604, {}, 1, TrackPlace::Last},
        // A mixed-mode disc: the data track comes first.
        ScriptedCase{"MixedModeFirstAudio", {0, 900, 2000, 3100}, 4001, {0}, 1, TrackPlace::First},
        ScriptedCase{"MixedModeLastAudio", {0, 900, 2000, 3100}, 4001, {0}, 3, TrackPlace::Last},
        ScriptedCase{"MixedModeOneAudioTrack", {0, 900}, 2000, {0}, 1, TrackPlace::Only},
        // An enhanced CD: the data track comes last.
        ScriptedCase{"EnhancedFirst", {0, 1000, 2100}, 4001, {2}, 0, TrackPlace::First},
        ScriptedCase{"EnhancedLastAudio", {0, 1000, 2100}, 4001, {2}, 1, TrackPlace::Last},
        ScriptedCase{.name = "OffsetPlus667Middle",
                     .trackStarts = kThreeTracks,
                     .leadOut = kThreeTracksEnd,
                     .trackIndex = 1,
                     .place = TrackPlace::Middle,
                     .readOffset = 667},
        // Reaches before the disc's start: silence there.
        ScriptedCase{.name = "OffsetMinus1234First",
                     .trackStarts = kThreeTracks,
                     .leadOut = kThreeTracksEnd,
                     .trackIndex = 0,
                     .place = TrackPlace::First,
                     .readOffset = -1234},
        ScriptedCase{.name = "OffsetPlus667LastPastTheLeadOut",
                     .trackStarts = kThreeTracks,
                     .leadOut = kThreeTracksEnd,
                     .trackIndex = 2,
                     .place = TrackPlace::Last,
                     .readOffset = 667},
        // The CRC32 of the faded sample as written, the last chunk whole.
        ScriptedCase{.name = "SampleFaded",
                     .trackStarts = kThreeTracks,
                     .leadOut = kThreeTracksEnd,
                     .trackIndex = 1,
                     .place = std::nullopt,
                     .sampleSecs = 12,
                     .fadeSecs = 5},
        ScriptedCase{.name = "SampleFadedWithAnOffset",
                     .trackStarts = kThreeTracks,
                     .leadOut = kThreeTracksEnd,
                     .trackIndex = 0,
                     .place = std::nullopt,
                     .readOffset = -1234,
                     .sampleSecs = 7,
                     .fadeSecs = 7},
        // A negative length is the whole track: all its checksums.
        ScriptedCase{.name = "SampleOfNoLimitIsTheWholeTrack",
                     .trackStarts = kThreeTracks,
                     .leadOut = kThreeTracksEnd,
                     .trackIndex = 2,
                     .place = TrackPlace::Last,
                     .sampleSecs = -1},
        ScriptedCase{.name = "UnreadableChunks",
                     .trackStarts = kThreeTracks,
                     .leadOut = kThreeTracksEnd,
                     .trackIndex = 1,
                     .place = TrackPlace::Middle,
                     .failingReads = {{1026, kAttempts}, {1052, kAttempts}, {2482, kAttempts}},
                     .unreadable = true},
        ScriptedCase{.name = "UnreadableChunkWithAnOffset",
                     .trackStarts = kThreeTracks,
                     .leadOut = kThreeTracksEnd,
                     .trackIndex = 1,
                     .place = TrackPlace::Middle,
                     .readOffset = 667,
                     .failingReads = {{1027, kAttempts}},
                     .unreadable = true},
        ScriptedCase{.name = "UnreadableInASample",
                     .trackStarts = kThreeTracks,
                     .leadOut = kThreeTracksEnd,
                     .trackIndex = 1,
                     .place = std::nullopt,
                     .sampleSecs = 10,
                     .fadeSecs = 4,
                     .failingReads = {{1000 + 26 * 26, kAttempts}},
                     .unreadable = true}),
    [](const auto& info) { return std::string(info.param.name); });

// Where no rip happens there are no checksums; without an outcome asked for
// none are computed and the file is the same.
TEST(RipChecksums, NoneWithoutAWrittenFile) {
    ScratchDir dir;
    fake::DriveScript script = fake::ScriptedDrive::evenDisc(2, 300);
    fake::ScriptedDrive drive(script);
    CdDrive cd(drive.api());
    ASSERT_EQ(cd.open(), 2);
    RipParams params;
    params.basePath = dir.file("track");
    RipOutcome outcome;
    params.outcome = &outcome;
    params.trackIndex = 5;
    EXPECT_EQ(cd.ripTrack(params), -1);
    EXPECT_FALSE(outcome.checksums.has_value());

    std::filesystem::create_directory(dir.file("track.wav"));  // in the way
    params.trackIndex = 0;
    EXPECT_EQ(cd.ripTrack(params), -1);
    EXPECT_EQ(outcome.failure, RipOutcome::Failure::CannotCreateFile);
    EXPECT_FALSE(outcome.checksums.has_value());
    cd.close();
}

// --- ripped from generated images through the CD-access library -----------

struct ImageCase {
    const char* name;
    DiscImagePlan disc;
    std::vector<TrackPlace> places;  // per audio track, in order
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

DiscImagePlan imageOf(std::vector<double> seconds, bool dataTrackLast = false) {
    DiscImagePlan disc;
    disc.trackSeconds = std::move(seconds);
    disc.dataTrackLast = dataTrackLast;
    disc.seed = 5;
    return disc;
}

std::string firstLineOf(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[256] = {};
    if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return {};
    }
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

class RipChecksumsOfImages : public ::testing::TestWithParam<ImageCase> {
  protected:
    void SetUp() override { ClearCDDevices(); }
    void TearDown() override { ClearCDDevices(); }
    ScratchDir dir_;
};

// Every audio track of the image; whipper's accuraterip-checksum judges the
// AccurateRip sums too, where it can (it knows only discs whose audio tracks
// are numbered 1..n with nothing after them).
TEST_P(RipChecksumsOfImages, EveryAudioTrackAsTheFileSays) {
    const ImageCase& c = GetParam();
    const std::string cue = dir_.file("disc.cue");
    std::string error;
    ASSERT_TRUE(writeDiscImage(cue, c.disc, &error)) << error;
    AddCDDevice(cue.c_str());
    ASSERT_EQ(std::system("command -v accuraterip-checksum >/dev/null 2>&1"), 0)
        << "accuraterip-checksum (Debian package whipper) is missing";
    const bool toolKnowsDisc = !c.disc.dataTrackLast;

    CdDrive cd;
    ASSERT_EQ(cd.open(), static_cast<int>(c.disc.trackSeconds.size()));
    for (size_t i = 0; i < c.places.size(); ++i) {
        SCOPED_TRACE(i);
        RipParams params;
        params.basePath = dir_.file("track" + std::to_string(i));
        params.trackIndex = static_cast<int>(i);
        RipOutcome outcome;
        params.outcome = &outcome;
        ASSERT_EQ(cd.ripTrack(params), 0);
        const std::string wav = params.basePath + ".wav";
        expectChecksumsOfTheFile(outcome, wav, c.places[i]);
        // The tool reads past the audio of a last track shorter than the
        // 5 frames it leaves out; TrackChecksums counts nothing there.
        const bool toolKnowsIt =
            std::filesystem::file_size(wav) - kWavHeaderSize >= 4 * kAccurateRipSkippedAtEnd;
        if (toolKnowsDisc && toolKnowsIt && outcome.checksums && outcome.checksums->accurateRip) {
            char expected[2][9];
            std::snprintf(expected[0], 9, "%08X", outcome.checksums->accurateRip->v1);
            std::snprintf(expected[1], 9, "%08X", outcome.checksums->accurateRip->v2);
            const std::string args =
                " '" + wav + "' " + std::to_string(i + 1) + " " + std::to_string(c.places.size());
            EXPECT_EQ(firstLineOf("accuraterip-checksum --accuraterip-v1" + args), expected[0]);
            EXPECT_EQ(firstLineOf("accuraterip-checksum --accuraterip-v2" + args), expected[1]);
        }
    }
    // The data track is not ripped here: the rip worker skips it.
    EXPECT_EQ(cd.close(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Images, RipChecksumsOfImages,
    ::testing::Values(
        ImageCase{"FourTracks",
                  imageOf({3.0, 0.05, 2.0, 2.5}),
                  {TrackPlace::First, TrackPlace::Middle, TrackPlace::Middle, TrackPlace::Last}},
        ImageCase{"OneTrack", imageOf({1.5}), {TrackPlace::Only}},
        ImageCase{"ShortLastTrack", imageOf({1.0, 0.04}), {TrackPlace::First, TrackPlace::Last}},
        ImageCase{
            "EnhancedCd", imageOf({1.0, 1.2, 1.0}, true), {TrackPlace::First, TrackPlace::Last}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the checksum thread ---------------------------------------------------

std::vector<uint8_t> patternedAudio(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 99;
    for (uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The caller reuses each buffer of its ring as soon as the thread lets it,
// as the extractor does; a buffer reused too early changes the sums. Chunks
// of uneven sizes split samples; a large one keeps the thread busy while
// the caller fills the others.
TEST(ChecksumThread, SumsWhatEachBufferHeldWhenHandedOver) {
    const std::vector<uint8_t> audio = patternedAudio(3 << 20);
    const std::vector<size_t> sizes = {61152, 1, 3, 1 << 20, 4097, 2352, 6, 61152};
    for (size_t ring : {1, 2, 4, 16}) {
        SCOPED_TRACE(ring);
        TrackChecksums expected(audio.size() / 4, TrackPlace::Only);
        expected.add(audio.data(), audio.size());

        std::vector<std::vector<uint8_t>> buffers(ring, std::vector<uint8_t>(1 << 20));
        ChecksumThread sums(audio.size() / 4, TrackPlace::Only, ring);
        size_t at = 0;
        for (size_t chunk = 0; at < audio.size(); ++chunk) {
            const size_t size = std::min(sizes[chunk % sizes.size()], audio.size() - at);
            std::vector<uint8_t>& buffer = buffers[chunk % ring];
            sums.waitUntilPending(ring - 1);
            std::memcpy(buffer.data(), audio.data() + at, size);
            sums.add(buffer.data(), size);
            at += size;
        }
        const TrackChecksums& got = sums.finish();
        EXPECT_EQ(got.bytesAdded(), audio.size());
        EXPECT_EQ(got.crc32(), expected.crc32());
        EXPECT_EQ(got.accurateRipV1(), expected.accurateRipV1());
        EXPECT_EQ(got.accurateRipV2(), expected.accurateRipV2());
    }
}

TEST(ChecksumThread, EndsWithChunksStillPendingAndWithNone) {
    const std::vector<uint8_t> audio = patternedAudio(8 << 20);
    {
        ChecksumThread sums(audio.size() / 4, TrackPlace::Middle, 4);
        for (size_t i = 0; i < 4; ++i) {
            sums.add(audio.data() + i * (2 << 20), 2 << 20);
        }
    }
    ChecksumThread none(0, TrackPlace::Middle, 4);
    EXPECT_EQ(none.finish().bytesAdded(), 0u);
}

// --- cancellation and failure with the checksum thread --------------------

size_t threadsOfThisProcess() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// A joined thread leaves the process's list a moment after the join.
bool threadsReturnTo(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadsOfThisProcess() > count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct StopCase {
    const char* name;
    int32_t readOffset;
    size_t cancelAtReport;  // 0: a write error instead
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class RipChecksumsWhenStopped : public ::testing::TestWithParam<StopCase> {};

TEST_P(RipChecksumsWhenStopped, NoChecksumsNoThreadNoFile) {
    const StopCase& c = GetParam();
    ScratchDir dir;
    fake::ScriptedDrive drive(fake::ScriptedDrive::evenDisc(1, 15000));
    CdDrive cd(drive.api());
    ASSERT_EQ(cd.open(), 1);
    struct Progress {
        size_t reports = 0;
        size_t cancelAt = 0;
        static bool report(uint32_t, int32_t, void* self) {
            auto* p = static_cast<Progress*>(self);
            return ++p->reports != p->cancelAt;
        }
    } progress{0, c.cancelAtReport};
    RipParams params;
    params.basePath = dir.file("track");
    params.readOffset = c.readOffset;
    params.progress = Progress::report;
    params.userData = &progress;
    RipOutcome outcome;
    params.outcome = &outcome;

    // A thread started first, so that a sanitizer's own thread, which comes
    // with the process's first thread, is there before the count.
    std::thread([] {}).join();
    const size_t threadsBefore = threadsOfThisProcess();
    std::unique_ptr<FileSizeLimit> limit;
    if (c.cancelAtReport == 0) {
        limit = std::make_unique<FileSizeLimit>(1 << 20);
    }
    const int result = cd.ripTrack(params);
    limit.reset();
    cd.close();

    if (c.cancelAtReport == 0) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(outcome.failure, RipOutcome::Failure::WriteError);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(outcome.result, RipOutcome::Result::Cancelled);
        EXPECT_EQ(progress.reports, c.cancelAtReport);
    }
    EXPECT_FALSE(outcome.checksums.has_value());
    EXPECT_TRUE(threadsReturnTo(threadsBefore)) << "the checksum thread is still running";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Stops, RipChecksumsWhenStopped,
                         ::testing::Values(StopCase{"CancelAtTheFirstChunk", 0, 1},
                                           StopCase{"CancelMidTrack", 0, 100},
                                           StopCase{"CancelMidTrackWithAnOffset", 667, 100},
                                           StopCase{"WriteErrorMidTrack", 0, 0},
                                           StopCase{"WriteErrorMidTrackWithAnOffset", -1234, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
