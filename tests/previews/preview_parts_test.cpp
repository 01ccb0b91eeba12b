// The parts of the previews that need no disc: the loudness gain and its
// ceiling, the reel's cross-fades over samples of known values, and the
// settings as written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "platform/loudness/k_weighted_energy.h"
#include "platform/loudness/loudness_meter.h"
#include "previews/clip_level.h"
#include "previews/preview_maker.h"
#include "previews/preview_settings.h"
#include "previews/replay_gain.h"
#include "previews/sampler_reel.h"
#include "previews/wav_audio.h"
#include "rip/wav_header.h"
#include "tests/pipeline/pipeline_test_support.h"

using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::encode;
using namespace tonvale::rip;
using namespace tonvale::common;

namespace {

// A WAV of ours holding `pairs` pairs of one value on both channels.
void writeLevelWav(const std::string& path, uint64_t pairs, int16_t value) {
    std::vector<int16_t> samples(static_cast<size_t>(2 * pairs), value);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    writeWavHeader(file, static_cast<uint32_t>(pairs * 4));
    std::fwrite(samples.data(), 2, samples.size(), file);
    std::fclose(file);
}

std::vector<int16_t> readAll(const std::string& path) {
    WavAudioReader reader;
    EXPECT_TRUE(reader.open(path)) << reader.problem();
    std::vector<int16_t> audio(static_cast<size_t>(reader.pairs() * 2));
    reader.read(audio.data(), reader.pairs());
    return audio;
}

// The auto start sums K-weighted energies of its own rather than asking the
// meter for every window: the two must give the same short-term loudness,
// over tones low and high (where the filter's shelf and high pass act),
// noise, a loud burst and the silence after it.
TEST(KWeightedEnergy, GivesTheMetersShortTermLoudness) {
    constexpr size_t kPairsPerFrame = 588;
    std::mt19937 random(27);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> audio;
    for (size_t i = 0; i < 20 * 44100; ++i) {
        const double t = i / 44100.0;
        double left = 0;
        double right = 0;
        if (t < 5) {
            left = 12000 * std::sin(2 * M_PI * 40 * t);
            right = 9000 * std::sin(2 * M_PI * 6000 * t);
        } else if (t < 10) {
            left = noise(random);
            right = 0.3 * noise(random);
        } else if (t < 12) {
            left = right = 30000 * std::sin(2 * M_PI * 1000 * t);
        }  // then silence
        audio.push_back(static_cast<int16_t>(left));
        audio.push_back(static_cast<int16_t>(right));
    }
    LoudnessMeter meter(LoudnessMeter::kShortTerm);
    KWeightedEnergy filter;
    std::vector<double> frames;
    const size_t window = 225;  // 3 s
    for (size_t f = 0; f * kPairsPerFrame * 2 < audio.size(); ++f) {
        const int16_t* block = audio.data() + f * kPairsPerFrame * 2;
        meter.add(block, kPairsPerFrame);
        frames.push_back(filter.add(block, kPairsPerFrame));
        if (frames.size() < window || frames.size() % 37 != 0) {
            continue;
        }
        double energy = 0;
        for (size_t k = frames.size() - window; k < frames.size(); ++k) {
            energy += frames[k];
        }
        const double ours = KWeightedEnergy::loudnessOf(energy, window * kPairsPerFrame);
        const double theirs = meter.shortTerm();
        SCOPED_TRACE("at frame " + std::to_string(frames.size()));
        if (std::isinf(theirs)) {
            EXPECT_TRUE(std::isinf(ours) || ours < -120) << ours;
        } else {
            EXPECT_NEAR(ours, theirs, 1e-6);
        }
    }
    ASSERT_TRUE(meter.ok());
    EXPECT_TRUE(std::isinf(KWeightedEnergy::loudnessOf(0, 100)));
}

TEST(ClipGain, TakesTheSampleToTheTargetUnlessTheTruePeakWouldPassTheCeiling) {
    const double highest = kTruePeakCeiling - kTruePeakMargin;
    struct Case {
        double loudness, truePeak, target;
        double gain;
        bool limited;
    } cases[] = {
        {-30, -20, -16, 14, false},
        {-10, -0.5, -16, -6, false},              // quieter: the peak only falls
        {-20, -2, -16, highest + 2, true},        // +4 dB would put the peak at +2
        {-16, -1.05, -16, highest + 1.05, true},  // at the target, its peak in the margin
        {-INFINITY, -INFINITY, -16, 0, false},    // silence gets no gain
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.loudness) + " LUFS, " + std::to_string(c.truePeak) + " dBTP");
        bool limited = true;
        EXPECT_NEAR(clipGain(c.loudness, c.truePeak, c.target, &limited), c.gain, 1e-9);
        EXPECT_EQ(limited, c.limited);
    }
}

TEST(ClipLevel, ASilentSampleIsLeftAsItIs) {
    ScratchDir dir;
    const std::string path = dir.file("quiet.wav");
    writeLevelWav(path, 44100, 0);
    const std::vector<uint8_t> before = readFileBytes(path);
    std::string problem;
    uint32_t crc = 0;
    const std::optional<ClipLevel> level = levelClip(path, -16, &crc, &problem);
    ASSERT_TRUE(level) << problem;
    EXPECT_EQ(level->gain, 0);
    EXPECT_EQ(readFileBytes(path), before);
}

TEST(ClipLevel, AFileThatIsNotOursIsRefusedAndLeftAlone) {
    ScratchDir dir;
    const std::string path = dir.file("other.wav");
    writeFileBytes(path, std::vector<uint8_t>(100, 7));
    std::string problem;
    uint32_t crc = 0;
    EXPECT_FALSE(levelClip(path, -16, &crc, &problem));
    EXPECT_NE(problem.find("not a WAV file of ours"), std::string::npos) << problem;
    EXPECT_EQ(readFileBytes(path), std::vector<uint8_t>(100, 7));
}

// Samples of one value each show where every one lies in the reel and how
// the cross-fades mix them.
TEST(ReelAudio, SamplesOverlapByTheCrossFadeOrHalfTheShorterOne) {
    ScratchDir dir;
    constexpr uint32_t kFade = 1000;
    struct Clip {
        uint64_t pairs;
        int16_t value;
    } clips[] = {{4000, 1000}, {1200, -1000}, {4000, 3000}, {10, 500}};
    ReelAudio reel(dir.file("reel.wav"), kFade);
    std::string problem;
    for (size_t i = 0; i < std::size(clips); ++i) {
        const std::string path = dir.file("clip" + std::to_string(i) + ".wav");
        writeLevelWav(path, clips[i].pairs, clips[i].value);
        ASSERT_TRUE(reel.add(path, int(i) + 1, &problem)) << problem;
    }
    ASSERT_TRUE(reel.finish(&problem)) << problem;

    // Overlaps: 600 into and 600 out of the 1200-pair sample (half of it
    // each way), 5 into the last, 10-pair one.
    const uint64_t starts[] = {0, 3400, 4000, 7995};
    ASSERT_EQ(reel.clips().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reel.clips()[i].startPair, starts[i]) << i;
        EXPECT_EQ(reel.clips()[i].pairs, clips[i].pairs) << i;
        EXPECT_EQ(reel.clips()[i].trackNumber, int(i) + 1);
    }
    const uint64_t total = 4000 + 1200 + 4000 + 10 - 600 - 600 - 5;
    EXPECT_EQ(reel.pairs(), total);

    const std::vector<int16_t> audio = readAll(dir.file("reel.wav"));
    ASSERT_EQ(audio.size(), 2 * total);
    const auto at = [&](uint64_t pair) { return audio[2 * pair]; };
    EXPECT_EQ(at(3399), 1000);
    // Half-way through the first cross-fade the two values cancel out.
    EXPECT_NEAR(at(3700), 0, 3);
    EXPECT_NEAR(at(3400), 1000, 5);
    EXPECT_NEAR(at(3999), -1000, 5);
    EXPECT_NEAR(at(4300), 1000, 5);  // half-way from -1000 to 3000
    EXPECT_EQ(at(5000), 3000);
    EXPECT_EQ(at(total - 1), 500);  // the last, short sample's own tail
    for (size_t i = 0; i < audio.size(); i += 2) {
        ASSERT_EQ(audio[i], audio[i + 1]) << "both channels alike at pair " << i / 2;
    }
}

TEST(ReelAudio, AnUnreadableSampleLosesTheReelAndLeavesNoFile) {
    ScratchDir dir;
    {
        ReelAudio reel(dir.file("reel.wav"));
        writeLevelWav(dir.file("a.wav"), 100, 1);
        std::string problem;
        ASSERT_TRUE(reel.add(dir.file("a.wav"), 1, &problem));
        EXPECT_FALSE(reel.add(dir.file("missing.wav"), 2, &problem));
        EXPECT_FALSE(problem.empty());
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find("reel"), std::string::npos) << entry.path();
    }
}

// The reel's MP3 and its cue sheet are one result: when the sheet cannot
// take its name, the reel fails, told why, and no MP3 is left without it.
TEST(EncodeReel, ASheetThatCannotBeWrittenLeavesNoMp3) {
    struct Case {
        const char* name;
        std::function<void(const std::string& cuePath)> inTheWay;
        const char* said;
    } cases[] = {
        {"a folder holds the sheet's name",
         [](const std::string& cuePath) { std::filesystem::create_directory(cuePath); },
         "P-reel.cue is a folder"},
        {"a read-only file holds the sheet's name",
         [](const std::string& cuePath) {
             std::FILE* file = std::fopen(cuePath.c_str(), "wb");
             ASSERT_NE(file, nullptr);
             std::fclose(file);
             std::filesystem::permissions(cuePath, std::filesystem::perms::owner_read);
         },
         "P-reel.cue is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string base = dir.file("P-reel");
        writeTestWav(base + ".wav", 3);
        c.inTheWay(base + ".cue");
        EncodeParams params;
        params.basePath = base;
        params.bitrate = 128;
        params.maxRate = 128;
        const std::vector<ReelClip> clips = {{1, 0, 3 * kSampleRate, "", ""}};
        const ReelOutcome reel = encodeReel(Mp3Encoder(), params, clips, 3 * kSampleRate);
        EXPECT_EQ(reel.result, ReelOutcome::Result::Failed);
        EXPECT_EQ(reel.describe().rfind("failed: cue sheet: ", 0), 0u) << reel.describe();
        EXPECT_NE(reel.describe().find(c.said), std::string::npos) << reel.describe();
        EXPECT_TRUE(reel.mp3Path.empty());
        EXPECT_FALSE(fileExists(base + ".mp3"));
        // Nothing of ours beside what was there: the WAV and the obstacle.
        int entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, 2);
    }
}

TEST(ReelCueSheet, MarksEveryTrackInFramesOfTheMp3) {
    const std::vector<ReelClip> clips = {{2, 0, 88200, "", ""},
                                         {5, 3 * 44100 + 588 * 7, 44100, "", ""}};
    EXPECT_EQ(reelCueSheet("x-reel.mp3", clips),
              "TITLE \"Sampler reel\"\n"
              "FILE \"x-reel.mp3\" MP3\n"
              "  TRACK 01 AUDIO\n"
              "    TITLE \"Track 2\"\n"
              "    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n"
              "    TITLE \"Track 5\"\n"
              "    INDEX 01 00:03:07\n");
}

// Chapters and cue sheet entries are named from the disc's text, as the
// tracks' tags are; "Track N" only where a track has no title. A sheet
// cannot escape a quote or hold a line break in its quotes.
TEST(ReelCueSheet, NamesTheSamplesFromTheDiscsText) {
    const std::vector<ReelClip> clips = {{1, 0, 44100, "Première", "Éva"},
                                         {2, 44100, 44100, "Say \"Hi\"\r\nnow", ""},
                                         {3, 88200, 44100, "", "Band"}};
    EXPECT_EQ(reelCueSheet("p-reel.mp3", clips),
              "TITLE \"Sampler reel\"\n"
              "FILE \"p-reel.mp3\" MP3\n"
              "  TRACK 01 AUDIO\n"
              "    TITLE \"Première\"\n"
              "    PERFORMER \"Éva\"\n"
              "    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n"
              "    TITLE \"Say 'Hi'  now\"\n"
              "    INDEX 01 00:01:00\n"
              "  TRACK 03 AUDIO\n"
              "    TITLE \"Track 3\"\n"
              "    PERFORMER \"Band\"\n"
              "    INDEX 01 00:02:00\n");
    std::vector<std::string> titles;
    for (const Id3Chapter& chapter : reelChapters(clips, 3 * 44100)) {
        titles.push_back(chapter.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Première", "Say \"Hi\"\r\nnow", "Track 3"}));
}

TEST(ReplayGainTexts, AsPlayersReadThem) {
    const ReplayGainTexts texts =
        replayGainTexts(replayGainValues(-14.79, 0.98831234), replayGainValues(-18.0, 1.0));
    EXPECT_EQ(texts.trackGain, "-3.21 dB");
    EXPECT_EQ(texts.trackPeak, "0.988312");
    EXPECT_EQ(texts.albumGain, "+0.00 dB");
    EXPECT_EQ(texts.albumPeak, "1.000000");
    const ReplayGainTexts alone = replayGainTexts(replayGainValues(-INFINITY, 0), std::nullopt);
    EXPECT_EQ(alone.trackGain, "+0.00 dB");
    EXPECT_EQ(alone.albumGain, "");
}

// Whole tracks measured one by one: the album's values are those of every
// track, so a track that was not ripped, or could not be measured, leaves
// the run without them (each track keeps its own).
TEST(ReplayGainAlbumValues, OnlyWhenEveryTrackWasRippedAndMeasured) {
    enum class Second { Whole, WithStretches, Failed, NotOurs, DataTrack };
    struct Case {
        const char* name;
        Second second;
        bool album;
    } cases[] = {
        {"both whole", Second::Whole, true},
        {"silence in an unreadable stretch still counts as ripped", Second::WithStretches, true},
        {"the second rip failed", Second::Failed, false},
        {"the second file cannot be measured", Second::NotOurs, false},
        {"a data track is no part of the album", Second::DataTrack, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        PreviewMaker maker;
        std::vector<TrackJob> jobs(2);
        for (int i = 0; i < 2; ++i) {
            jobs[i].set(0, i, dir.file("P" + std::to_string(i + 1)), true, 30, 5, 128, 128, false,
                        true);
            jobs[i].preview.loudness = -16;
        }
        writeTestWav(jobs[0].basePath + ".wav", 3);
        RipOutcome first;
        first.result = RipOutcome::Result::Whole;
        PreviewReport report;
        maker.finishTrack(jobs[0], first, report);
        ASSERT_TRUE(report.replayGain);

        RipOutcome second;
        second.result = RipOutcome::Result::Whole;
        second.failure = RipOutcome::Failure::None;
        const std::string wav = jobs[1].basePath + ".wav";
        switch (c.second) {
            case Second::Whole:
                writeTestWav(wav, 2);
                break;
            case Second::WithStretches:
                writeTestWav(wav, 2);
                second.result = RipOutcome::Result::WithUnreadableStretches;
                second.unreadable = {{10, 5}};
                break;
            case Second::Failed:
                second.result = RipOutcome::Result::Failed;
                second.failure = RipOutcome::Failure::DriveError;
                break;
            case Second::NotOurs: {
                std::FILE* file = std::fopen(wav.c_str(), "wb");
                ASSERT_NE(file, nullptr);
                std::fputs("not a WAV file", file);
                std::fclose(file);
                break;
            }
            case Second::DataTrack:
                second.result = RipOutcome::Result::SkippedDataTrack;
                break;
        }
        maker.finishTrack(jobs[1], second, report);
        ASSERT_TRUE(maker.hasRunStep(jobs[0]));
        const RunPreviews run = maker.finishPreviews(jobs[0], false, nullptr, nullptr);
        EXPECT_EQ(run.album.has_value(), c.album);
    }
}

// The reel's files are in the way of a run that may not replace files when
// a reel of samples is asked for, and only then.
TEST(PreviewMaker, TheReelsFilesAreTheRunsOnlyWhenAReelOfSamplesIsMade) {
    struct Case {
        const char* name;
        bool samples, reel;
        std::vector<std::string> files;
    } cases[] = {
        {"samples without a reel", true, false, {}},
        {"a reel of whole tracks is never made", false, true, {}},
        {"a reel of samples", true, true, {"P-reel.wav", "P-reel.mp3", "P-reel.cue"}},
    };
    PreviewMaker maker;
    EXPECT_TRUE(maker.filesOfTheRun({}).empty()) << "no tracks";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrackJob> jobs(2);
        for (TrackJob& job : jobs) {
            job.fullTrack = !c.samples;
            job.preview.reel = c.reel;
            job.reelBasePath = "P-reel";
        }
        EXPECT_EQ(maker.filesOfTheRun(jobs), c.files);
    }
}

// The reel holds every track: its tag has what the whole disc shares,
// the looked-up release and its front cover among it, and nothing that is
// one track's own; a run without tags gives the reel its comment alone.
TEST(ReelTags, TheDiscsSharedFieldsAndCoverButNoTracksOwn) {
    Id3Tags first;
    first.title = "One";
    first.artist = "Guest";
    first.album = "Album";
    first.albumArtist = "Disc Band";
    first.composer = "Writer";
    first.year = "1999";
    first.genre = "Jazz";
    first.isrc = "USABC9900001";
    first.barcode = "0123456789012";
    first.musicBrainzDiscId = "xyz-";
    first.musicBrainzReleaseId = "1d3a4f8e-0b2c-4c4e-9a51-5f0f3c2d7e11";
    first.musicBrainzRecordingId = "7e0a2c31-4b5d-4f6a-8c9e-0a1b2c3d4e5f";
    first.frontCover =
        std::make_shared<const Id3Picture>(Id3Picture{"image/png", {0x89, 'P', 'N', 'G'}});
    first.trackNumber = 1;
    first.trackCount = 3;
    first.comment = "7-second preview with a 2-second fade-out";

    Id3Tags reel;
    reel.artist = "Disc Band";
    reel.album = "Album";
    reel.albumArtist = "Disc Band";
    reel.year = "1999";
    reel.genre = "Jazz";
    reel.barcode = "0123456789012";
    reel.musicBrainzDiscId = "xyz-";
    reel.musicBrainzReleaseId = first.musicBrainzReleaseId;
    reel.frontCover = first.frontCover;
    reel.comment = "A sample of every track, each cross-faded into the one before over 1 s";

    TrackJob job;
    job.tags = first;
    EXPECT_EQ(reelTags(job), reel);
    job.tags.reset();
    Id3Tags untagged;
    untagged.comment = reel.comment;
    EXPECT_EQ(reelTags(job), untagged);
}

// A sample that cannot be brought to its loudness fails as such, not as a
// write error, and its file goes: it must not pass for a levelled one.
TEST(SampleLoudness, ASampleThatCannotBeLevelledFailsItsRipWithItsOwnWords) {
    ScratchDir dir;
    PreviewMaker maker;
    TrackJob job;
    job.set(0, 2, dir.file("P3"), false, 10, 2, 128, 128, false, true);
    job.preview.loudness = -16;
    const std::string wav = job.basePath + ".wav";
    std::FILE* file = std::fopen(wav.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a WAV file", file);
    std::fclose(file);
    RipOutcome rip;
    rip.result = RipOutcome::Result::Whole;
    rip.failure = RipOutcome::Failure::None;
    PreviewReport report;
    report.sample = true;
    maker.finishTrack(job, rip, report);
    EXPECT_EQ(rip.result, RipOutcome::Result::Failed);
    EXPECT_EQ(rip.failure, RipOutcome::Failure::LoudnessNotReached);
    EXPECT_FALSE(report.levelProblem.empty());
    EXPECT_EQ(rip.describe(), "failed: the sample could not be brought to its loudness (" +
                                  report.levelProblem + ")");
    EXPECT_FALSE(fileExists(wav));
}

TEST(PreviewSettingsText, StartsAndLoudnessesAsWritten) {
    struct StartCase {
        const char* text;
        std::optional<int32_t> seconds;
        bool automatic;
    } starts[] = {
        {"0", 0, false},
        {" 42 ", 42, false},
        {"auto", 0, true},
        {"AUTO", 0, true},
        {"999999999", 999999999, false},
        {"-1", std::nullopt, false},
        {"1.5", std::nullopt, false},
        {"1234567890", std::nullopt, false},
        {"", std::nullopt, false},
        {"automatic", std::nullopt, false},
    };
    for (const StartCase& c : starts) {
        SCOPED_TRACE(c.text);
        const std::optional<SampleStart> start = parseSampleStart(c.text);
        ASSERT_EQ(start.has_value(), c.seconds.has_value());
        if (start) {
            EXPECT_EQ(start->seconds, *c.seconds);
            EXPECT_EQ(start->automatic, c.automatic);
        }
    }
    struct LoudnessCase {
        const char* text;
        std::optional<double> lufs;
    } targets[] = {
        {"-16", -16.0},
        {"-14.5", -14.5},
        {" -23 ", -23.0},
        {"0", 0.0},
        {"-70", -70.0},
        {"-70.1", std::nullopt},
        {"1", std::nullopt},
        {"-1e1", std::nullopt},
        {"nan", std::nullopt},
        {"--16", std::nullopt},
        {"-16 LUFS", std::nullopt},
        {"off", std::nullopt},
        {"", std::nullopt},
    };
    for (const LoudnessCase& c : targets) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseLoudness(c.text), c.lufs);
    }
    EXPECT_TRUE(isLoudnessOff("Off"));
    EXPECT_TRUE(isLoudnessOff(" "));
    EXPECT_FALSE(isLoudnessOff("-16"));
    EXPECT_EQ(loudnessText(-14.5), "-14.5");
    EXPECT_EQ(loudnessText(-16), "-16");
}

}  // namespace
