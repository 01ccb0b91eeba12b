// Previews made by the rip worker from generated disc images through the real
// CD layer, checked with tools of their own: ffmpeg's EBU R128 meter for
// loudness and true peak, mpg123 (which honours the encoder's delay and
// padding told in the LAME tag) for the reel's length, ffprobe for its
// chapters and our own cue-sheet reader for its sheet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include "pipeline/rip_worker.h"
#include "platform/cdrom/cdrom.h"
#include "platform/cdrom/cue_sheet.h"
#include "previews/clip_level.h"
#include "previews/preview_maker.h"
#include "previews/sampler_reel.h"
#include "previews/wav_audio.h"
#include "rip/checksums.h"
#include "rip/wav_header.h"
#include "tests/fakes/shell_command.h"
#include "tests/pipeline/pipeline_test_support.h"
#include "tools/discgen/disc_image.h"

using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

constexpr uint32_t kPairsPerFrame = kBytesPerCdFrame / 4;

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Measured {
    double integrated = NAN;  // LUFS
    double truePeak = NAN;    // dBFS, oversampled
};

// ffmpeg's own meter, from the summary it prints at the end.
Measured measureWithFfmpeg(const std::string& path) {
    const std::string text = commandOutput("ffmpeg -hide_banner -nostats -i " + shellQuoted(path) +
                                           " -af ebur128=peak=true -f null -");
    Measured measured;
    std::smatch match;
    if (std::regex_search(text, match, std::regex(R"(Integrated loudness:\s+I:\s+(-?[0-9.]+))"))) {
        measured.integrated = std::stod(match[1]);
    }
    if (std::regex_search(text, match, std::regex(R"(True peak:\s+Peak:\s+(-?[0-9.]+|-inf))"))) {
        measured.truePeak = match[1] == "-inf" ? -INFINITY : std::stod(match[1]);
    }
    return measured;
}

// The image's audio of one track, as the .bin holds it.
std::vector<int16_t> binAudio(const std::string& bin, uint32_t firstFrame, uint32_t frames) {
    std::vector<int16_t> audio(size_t{frames} * kPairsPerFrame * 2);
    std::ifstream in(bin, std::ios::binary);
    in.seekg(std::streamoff(firstFrame) * kBytesPerCdFrame);
    in.read(reinterpret_cast<char*>(audio.data()), std::streamsize(audio.size() * 2));
    return audio;
}

std::vector<int16_t> wavAudio(const std::string& path) {
    WavAudioReader reader;
    std::vector<int16_t> audio;
    if (!reader.open(path)) {
        return audio;
    }
    audio.resize(reader.pairs() * 2);
    reader.read(audio.data(), reader.pairs());
    return audio;
}

// Rips a generated disc through the rip worker, previews and all.
class PreviewRun : public ::testing::Test {
  protected:
    void TearDown() override { ClearCDDevices(); }

    void rip(const DiscImagePlan& plan, bool fullTrack, int32_t sampleSecs, int32_t fadeSecs,
             const PreviewSettings& preview, bool keepWav = true) {
        cue_ = dir_.file("disc.cue");
        std::string error;
        ASSERT_TRUE(writeDiscImage(cue_, plan, &error)) << error;
        layout_ = discImageLayout(plan);
        ClearCDDevices();
        AddCDDevice(cue_.c_str());
        request_ = RipRequest();
        request_.lookup.enabled = false;  // a test asks the network nothing
        request_.set(0, dir_.file("P"), fullTrack, sampleSecs, fadeSecs, 128, 128, false, keepWav);
        request_.preview = preview;
        request_.encoders = encoders_;
        RecordingTarget target;
        RipWorker worker(cdromLibraryApi(), std::make_unique<PreviewMaker>());
        worker.setOutcomes(&outcomes_);
        ASSERT_TRUE(worker.startWithRequest(&target, request_));
        ASSERT_TRUE(target.waitFor({MSG_RIP_STATUS, allFinishedParam(0), EVENT_ALL_FINISHED},
                                   std::chrono::seconds(300)));
        worker.stopAndJoin();
        reelStatus_ = !target.only(MSG_RIP_STATUS).empty() &&
                      target.waitFor({MSG_RIP_STATUS, allFinishedParam(0), EVENT_REEL},
                                     std::chrono::milliseconds(1));
    }

    std::string wav(int track) const {
        // Appended rather than "P" + ...: GCC 12 warns falsely (-Wrestrict)
        // about a literal inserted before a temporary string.
        std::string name = "P";
        name += std::to_string(track) + ".wav";
        return dir_.file(name);
    }
    TrackOutcome outcome(int track) const { return outcomes_.of(0, track - 1); }
    uint32_t trackFrames(int track) const {
        const size_t t = size_t(track) - 1;
        const uint32_t end =
            t + 1 < layout_.trackStarts.size() ? layout_.gapStarts[t + 1] : layout_.leadOut;
        return end - layout_.trackStarts[t];
    }

    ScratchDir dir_;
    std::string cue_;
    DiscLayout layout_;
    RipRequest request_;
    TrackOutcomes outcomes_;
    bool reelStatus_ = false;
    int32_t encoders_ = 1;  // the reel's encode is shared among as many threads

    void checkReel();
};

// A track whose loud part sits at [from, to) seconds over a quiet rest.
std::function<double(double)> loudBetween(double quiet, double from, double to) {
    return [=](double t) { return t >= from && t < to ? 1.0 : quiet; };
}

TEST_F(PreviewRun, AnAutoStartLandsOnTheLoudestStretchOfTheFirstHalf) {
    struct Shape {
        const char* name;
        double seconds;
        std::function<double(double)> level;
        double earliest, latest;  // where the 3 s stretch may start
        bool chosen;              // false: the start stays at 0, with a reason
    } shapes[] = {
        {"quiet intro, loud chorus", 40, loudBetween(0.03, 12, 19), 12, 16, true},
        // Louder still after the middle, which does not count.
        {"the first half only", 40,
         [](double t) { return t >= 4 && t < 8     ? 0.5
                               : t >= 25 && t < 35 ? 1.0
                                                   : 0.05; }, 4, 5,
         true},
        {"silent", 30, [](double) { return 0.0; }, 0, 0, false},
        {"too short to choose", 5, [](double) { return 1.0; }, 0, 0, false},
    };
    DiscImagePlan plan;
    for (const Shape& shape : shapes) {
        plan.trackSeconds.push_back(shape.seconds);
    }
    plan.level = [&](size_t track, double t) { return shapes[track].level(t); };
    PreviewSettings preview;
    preview.autoStart = true;
    rip(plan, false, 6, 0, preview);

    for (int track = 1; track <= 4; ++track) {
        const Shape& shape = shapes[track - 1];
        SCOPED_TRACE(shape.name);
        const TrackOutcome got = outcome(track);
        ASSERT_TRUE(got.rip && got.rip->wroteFile());
        const std::optional<PreviewReport> preview = previewOf(got);
        ASSERT_TRUE(preview && preview->sample);
        const PreviewReport& report = *preview;
        EXPECT_TRUE(report.autoStart);
        const double start = report.startFrame / double{kCdFramesPerSecond};
        EXPECT_GE(start, shape.earliest);
        EXPECT_LE(start, shape.latest);
        EXPECT_EQ(report.stretchLoudness.has_value(), shape.chosen);
        EXPECT_EQ(report.startNote.empty(), shape.chosen) << report.startNote;
        // The sample is the image's audio from there, unfaded.
        const uint32_t frames =
            std::min<uint32_t>(6 * kCdFramesPerSecond, trackFrames(track) - report.startFrame);
        const std::vector<int16_t> expected = binAudio(
            dir_.file("disc.bin"), layout_.trackStarts[track - 1] + report.startFrame, frames);
        EXPECT_TRUE(wavAudio(wav(track)) == expected);
    }
    // The first half read to choose the start is not left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().string().find("scan"), std::string::npos) << entry.path();
    }
}

// An auto start's sample is cut, once its start is chosen, from what was
// read of the track: it must be the very file a rip of the sample from that
// start gives (bytes, fades, declared length, checksum), whether it fades in
// or not, starts at 0 (where the fade-out is laid out as it always was) or
// would run past the track's end.
TEST_F(PreviewRun, AnAutoStartSampleIsTheFileARipFromThatStartGives) {
    DiscImagePlan plan;
    plan.trackSeconds = {40, 16, 30};
    plan.seed = 9;
    const std::function<double(double)> levels[] = {
        loudBetween(0.05, 12, 19), loudBetween(0.05, 5, 8), loudBetween(0.05, 0, 3)};
    plan.level = [&](size_t track, double t) { return levels[track](t); };
    // Where the loudest 3 s may start: anywhere in a loud part long enough.
    const double earliest[] = {12, 5, 0};
    const double latest[] = {16.2, 5.5, 0.5};
    for (const int32_t fadeIn : {0, 1}) {
        SCOPED_TRACE("fade-in " + std::to_string(fadeIn));
        PreviewSettings preview;
        preview.autoStart = true;
        preview.fadeInSecs = fadeIn;
        rip(plan, false, 12, 2, preview);
        CdDrive drive(cdromLibraryApi());
        ASSERT_EQ(drive.open(), 3);
        for (int track = 1; track <= 3; ++track) {
            SCOPED_TRACE("track " + std::to_string(track));
            const TrackOutcome got = outcome(track);
            ASSERT_TRUE(got.rip && got.rip->wroteFile() && got.rip->checksums);
            const PreviewReport report = *previewOf(got);
            const double start = report.startFrame / double{kCdFramesPerSecond};
            EXPECT_GE(start, earliest[track - 1]);
            EXPECT_LE(start, latest[track - 1]);
            RipParams direct;
            direct.basePath = dir_.file("direct");
            direct.useSample = 1;
            direct.sampleSecs = 12;
            direct.fadeSecs = 2;
            direct.fadeInSecs = fadeIn;
            direct.sampleStartFrame = report.startFrame;
            direct.trackIndex = track - 1;
            RipOutcome ripped;
            direct.outcome = &ripped;
            drive.ripTrack(direct);
            ASSERT_EQ(ripped.result, RipOutcome::Result::Whole);
            const auto bytes = [](const std::string& path) {
                std::ifstream in(path, std::ios::binary);
                return std::string(std::istreambuf_iterator<char>(in), {});
            };
            const std::string expected = bytes(dir_.file("direct.wav"));
            EXPECT_GT(expected.size(), 44u);
            EXPECT_TRUE(bytes(wav(track)) == expected);
            EXPECT_EQ(got.rip->checksums->crc32, ripped.checksums->crc32);
        }
        drive.close();
    }
}

TEST_F(PreviewRun, SamplesOfVeryDifferentLevelsComeOutAtTheTarget) {
    if (!haveTool("ffmpeg")) {
        FAIL() << "ffmpeg is missing (tools/install-deps.sh installs it)";
    }
    const double levels[] = {0.01, 0.1, 1.0};  // -40, -20 and 0 dB
    DiscImagePlan plan;
    plan.trackSeconds = {20, 20, 20};
    plan.seed = 5;
    plan.level = [&](size_t track, double) { return levels[track]; };
    for (const double target : {-16.0, -6.0}) {
        SCOPED_TRACE("target " + std::to_string(target));
        PreviewSettings preview;
        preview.startSecs = 2;
        preview.fadeInSecs = 1;
        preview.loudness = target;
        rip(plan, false, 10, 2, preview);
        std::vector<double> before;
        for (int track = 1; track <= 3; ++track) {
            const TrackOutcome got = outcome(track);
            ASSERT_TRUE(got.rip && got.rip->wroteFile()) << got.rip->describe();
            const std::optional<PreviewReport> preview = previewOf(got);
            ASSERT_TRUE(preview && preview->level);
            const ClipLevel& level = *preview->level;
            before.push_back(level.loudness);
            // The checksum is that of the audio in the file, levelled.
            const std::vector<int16_t> audio = wavAudio(wav(track));
            TrackChecksums sums(audio.size() / 2, TrackPlace::Middle);
            sums.add(reinterpret_cast<const uint8_t*>(audio.data()), audio.size() * 2);
            ASSERT_TRUE(got.rip->checksums);
            EXPECT_EQ(got.rip->checksums->crc32, sums.crc32()) << "track " << track;
            const Measured measured = measureWithFfmpeg(wav(track));
            EXPECT_LE(measured.truePeak, kTruePeakCeiling) << "track " << track;
            if (level.peakLimited) {
                EXPECT_LT(measured.integrated, target) << "track " << track;
                EXPECT_NEAR(measured.truePeak, -1.0, 0.5) << "track " << track;
            } else {
                EXPECT_NEAR(measured.integrated, target, 0.5) << "track " << track;
            }
        }
        // The tracks really were far apart before.
        EXPECT_GT(before[2] - before[0], 30);
    }
    // At -6 LUFS the loudest sample cannot get there under the ceiling.
    EXPECT_TRUE(previewOf(outcome(3))->level->peakLimited);
}

TEST_F(PreviewRun, WholeTracksGetReplayGainValuesAndKeepTheirAudio) {
    if (!haveTool("ffmpeg")) {
        FAIL() << "ffmpeg is missing (tools/install-deps.sh installs it)";
    }
    DiscImagePlan plan;
    plan.trackSeconds = {12, 15};
    plan.level = [](size_t track, double) { return track == 0 ? 0.1 : 0.8; };
    PreviewSettings preview;
    preview.loudness = -16;  // the target is for samples; whole tracks get ReplayGain
    rip(plan, true, 30, 5, preview);

    double highest = 0;
    for (int track = 1; track <= 2; ++track) {
        const TrackOutcome got = outcome(track);
        const std::optional<PreviewReport> preview = previewOf(got);
        ASSERT_TRUE(preview && preview->replayGain);
        const ReplayGainValues& values = *preview->replayGain;
        const Measured measured = measureWithFfmpeg(wav(track));
        EXPECT_NEAR(values.loudness, measured.integrated, 0.2);
        EXPECT_NEAR(values.gain, -18 - measured.integrated, 0.2);
        EXPECT_GT(values.peak, 0);
        EXPECT_LE(values.peak, 1);
        highest = std::max(highest, values.peak);
        EXPECT_TRUE(wavAudio(wav(track)) == binAudio(dir_.file("disc.bin"),
                                                     layout_.trackStarts[track - 1],
                                                     trackFrames(track)));
    }
    const std::optional<RunPreviews> run = runPreviewsOf(outcomes_, 0);
    ASSERT_TRUE(run && run->album);
    EXPECT_EQ(run->album->peak, highest);
    // Both tracks as one programme lie between the two.
    EXPECT_GT(run->album->loudness, previewOf(outcome(1))->replayGain->loudness);
    EXPECT_LT(run->album->loudness, previewOf(outcome(2))->replayGain->loudness);
    EXPECT_FALSE(run->reel);
}

// Encoded by one thread, or shared between two (a 27-second reel is long
// enough to split), the reel is the same: as long as its samples, with the
// same chapters.
TEST_F(PreviewRun, TheReelHoldsEverySampleCrossFadedWithChaptersAndACueSheet) {
    if (!haveTool("mpg123") || !haveTool("ffprobe")) {
        FAIL() << "mpg123 or ffprobe is missing (tools/install-deps.sh installs them)";
    }
    for (const int32_t encoders : {1, 2}) {
        SCOPED_TRACE(std::to_string(encoders) + " encoders");
        encoders_ = encoders;
        checkReel();
    }
}

void PreviewRun::checkReel() {
    DiscImagePlan plan;
    plan.trackSeconds = {20, 9, 30};
    plan.seed = 9;
    PreviewSettings preview;
    preview.startSecs = 4;
    preview.fadeInSecs = 1;
    preview.reel = true;
    rip(plan, false, 12, 2, preview, false);
    EXPECT_TRUE(reelStatus_) << "the rip row says the reel is being made";

    // Track 2 has 5 s left after its start: its sample is 5 s long.
    const uint64_t samples[] = {12 * kSampleRate, 5 * kSampleRate, 12 * kSampleRate};
    const std::optional<RunPreviews> run = runPreviewsOf(outcomes_, 0);
    ASSERT_TRUE(run && run->reel);
    const ReelOutcome& reel = *run->reel;
    ASSERT_EQ(reel.result, ReelOutcome::Result::Made) << reel.describe();
    EXPECT_EQ(reel.mp3Path, dir_.file("P-reel.mp3"));
    EXPECT_EQ(reel.cuePath, dir_.file("P-reel.cue"));
    EXPECT_FALSE(fileExists(dir_.file("P-reel.wav"))) << "the WAV goes as a track's does";
    const uint64_t expectedPairs = samples[0] + samples[1] + samples[2] - 2 * kReelCrossfadePairs;
    EXPECT_EQ(reel.pairs, expectedPairs);

    // Decoded, the MP3 is exactly as long: the encoder's delay and padding
    // are told in its LAME tag, and mpg123 takes them off.
    const std::string decoded = dir_.file("decoded.wav");
    commandOutput("mpg123 -q -w " + shellQuoted(decoded) + " " + shellQuoted(reel.mp3Path));
    std::ifstream in(decoded, std::ios::binary);
    ASSERT_TRUE(in);
    std::vector<char> header(44);
    in.read(header.data(), 44);
    ASSERT_EQ(std::string(header.data() + 36, 4), "data") << "a plain 44-byte header";
    in.seekg(0, std::ios::end);
    EXPECT_EQ((uint64_t(in.tellg()) - 44) / 4, expectedPairs);

    // Chapters as ffprobe reads them: each track where its cross-fade begins.
    const uint64_t starts[] = {0, samples[0] - kReelCrossfadePairs,
                               samples[0] + samples[1] - 2 * kReelCrossfadePairs};
    const std::string chapters =
        commandOutput("ffprobe -v error -show_chapters -of compact " + shellQuoted(reel.mp3Path));
    std::vector<std::string> lines;
    std::regex chapter(
        R"(chapter\|.*start_time=([0-9.]+)\|end=\d+\|end_time=([0-9.]+)\|tag:title=(.*))");
    for (std::sregex_iterator it(chapters.begin(), chapters.end(), chapter), end; it != end; ++it) {
        lines.push_back((*it)[0]);
        const size_t i = lines.size() - 1;
        ASSERT_LT(i, 3u) << chapters;
        EXPECT_NEAR(std::stod((*it)[1]), starts[i] / double{kSampleRate}, 0.002);
        const double endTime =
            i + 1 < 3 ? starts[i + 1] / double{kSampleRate} : expectedPairs / double{kSampleRate};
        EXPECT_NEAR(std::stod((*it)[2]), endTime, 0.002);
        EXPECT_EQ((*it)[3], "Track " + std::to_string(i + 1));
    }
    EXPECT_EQ(lines.size(), 3u) << chapters;

    // The cue sheet, read by our own image layer.
    const std::vector<CueSheetTrack> sheet = listCueSheet(reel.cuePath);
    ASSERT_EQ(sheet.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sheet[i].number, int(i) + 1);
        EXPECT_EQ(sheet[i].file, "P-reel.mp3");
        EXPECT_EQ(sheet[i].fileType, "MP3");
        EXPECT_EQ(sheet[i].title, "Track " + std::to_string(i + 1));
        EXPECT_EQ(sheet[i].start, long(starts[i] / kPairsPerFrame));
    }
}

}  // namespace
