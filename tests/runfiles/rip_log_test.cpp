// The rip log read back as a script would: every track's section with the
// values of its outcome, the verdicts tied to the right audio track on a disc
// that starts with data, and a log that cannot be written refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runfiles/rip_log.h"
#include "tests/fakes/scratch_dir.h"

using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::runfiles;
using namespace tonvale::encode;
using namespace tonvale::rip;

namespace {

using Section = std::map<std::string, std::string>;

// Titles at the margin open a section; indented "Key: value" lines fill it.
std::map<std::string, Section> parseLog(const std::string& text) {
    // Sections are keyed by their title. Lines before any title go to head, and so does any
    // unindented Key: value line, even one after a title.
    std::map<std::string, Section> sections;
    std::istringstream lines(text);
    std::string line;
    std::string title = "head";
    while (std::getline(lines, line)) {
        // Blank lines only separate sections.
        if (line.empty()) {
            continue;
        }
        const size_t colon = line.find(": ");
        // An unindented line with no ": " is taken as the title of the sections that follow.
        if (line.rfind("  ", 0) != 0 && colon == std::string::npos) {
            title = line;
            continue;
        }
        // Any other line must be a Key: value pair; a line without the separator fails the test
        // here.
        EXPECT_NE(colon, std::string::npos) << line;
        // Leading spaces are dropped from the key. The value is everything after the first ": ",
        // so a value may hold further colons, as in 0:01.386.
        const size_t start = line.find_first_not_of(' ');
        // An unindented pair goes to head even after a title, which is how the Source, Drive,
        // Stopped and Summary lines are read.
        sections[line.rfind("  ", 0) == 0 ? title : "head"][line.substr(start, colon - start)] =
            line.substr(colon + 2);
    }
    return sections;
}

// A mixed-mode disc: data first, then three audio tracks.
RipRequest mixedModeRequest(const std::string& basePath) {
    RipRequest request;
    request.set(0, basePath, true, 30, 5, 128, 128, false, false, 0);
    request.disc.source = "/discs/mixed.cue";
    // Track 1 is data at frames 0-9999, and tracks 2 to 4 are audio of 10000 frames each, up to
    // lead-out 40000.
    request.disc.toc =
        DiscToc::fromLsns({0, 10000, 20000, 30000}, {true, false, false, false}, 40000);
    // One job per track, the data track included.
    for (int i = 0; i < 4; ++i) {
        request.jobs.push_back(request.jobForTrack(i));
    }
    return request;
}

// A rip outcome with no failure that carries its CRC32 and both AccurateRip checksums, the values
// the log prints.
RipOutcome ripped(RipOutcome::Result result, uint32_t crc, uint32_t v1, uint32_t v2) {
    RipOutcome rip;
    rip.result = result;
    rip.failure = RipOutcome::Failure::None;
    rip.checksums = RipChecksums{crc, RipChecksums::AccurateRip{v1, v2}};
    return rip;
}

EncodeOutcome encoded() {
    EncodeOutcome encode;
    encode.result = EncodeOutcome::Result::Encoded;
    encode.failure = EncodeOutcome::Failure::None;
    return encode;
}

TEST(RipLog, EveryTrackIsToldAndReadsBack) {
    ScratchDir folder;
    const std::string base = (folder.path() / "Disc").string();
    const RipRequest request = mixedModeRequest(base);
    TrackOutcomes outcomes;
    RipOutcome data;
    // A skipped data track is recorded like any other track and is told as skipped, not as not
    // ripped.
    data.result = RipOutcome::Result::SkippedDataTrack;
    data.failure = RipOutcome::Failure::None;
    outcomes.recordRip(0, 0, data);
    outcomes.recordRip(0, 1, ripped(RipOutcome::Result::Whole, 0x1234abcd, 0x11111111, 0x22222222));
    outcomes.recordEncode(0, 1, encoded());
    // The log reads each MP3's size from disk: 777 bytes for track 2, and 5 bytes for track 3
    // below.
    writeFileBytes(base + "2.mp3", std::vector<uint8_t>(777, 0));
    RipOutcome gaps =
        ripped(RipOutcome::Result::WithUnreadableStretches, 0xdeadbeef, 0x33333333, 0x44444444);
    // Output frame 104 is 104 / 75 = 1.386 s into the track, shown as 0:01.386.
    gaps.unreadable = {{104, 26}};
    outcomes.recordRip(0, 2, gaps);
    outcomes.recordEncode(0, 2, encoded());
    writeFileBytes(base + "3.mp3", std::vector<uint8_t>(5, 0));
    // Track 4 was never ripped: the run was stopped.

    // The database knows the first and second audio tracks: the first
    // matches by v2, the second not at all.
    AccurateRipPressing pressing;
    pressing.ids = accurateRipIds(request.disc.toc);
    // The entries follow the audio tracks only. The first is track 2, whose v2 of 0x22222222
    // matches with confidence 7; the second is track 3, which matches neither checksum.
    pressing.tracks = {{7, 0x22222222, 0}, {3, 0x99999999, 0}, {0, 0, 0}};
    const std::vector<AccurateRipPressing> pressings{pressing};

    // program and accurateRipFile are set on the gathered run before it is formatted.
    RipLogRun run = gatherRipLog(request, outcomes, &pressings);
    run.program = "Tonvale test";
    run.accurateRipFile = "dBAR.bin";
    const auto log = parseLog(formatRipLog(run));

    EXPECT_EQ(log.at("head").at("Source"), "/discs/mixed.cue");
    // 10000 frames at 75 a second is 133.333 s, shown as 2:13.333. The range ends at the frame
    // before the next track.
    EXPECT_EQ(log.at("Table of contents").at("Track 1"),
              "data, frames 0-9999 (10000 frames, 2:13.333)");
    EXPECT_EQ(log.at("Table of contents").at("Lead-out"), "frame 40000");
    EXPECT_EQ(log.at("Disc IDs").at("AccurateRip"), pressing.ids.fileName());
    EXPECT_EQ(log.at("Settings").at("Read offset"), "0 samples");

    EXPECT_EQ(log.at("Track 1").at("Rip"), "skipped: a data track");
    const Section& second = log.at("Track 2");
    EXPECT_EQ(second.at("Rip"), "written whole");
    EXPECT_EQ(second.at("Unreadable"), "none");
    EXPECT_EQ(second.at("CRC32"), "1234abcd");
    EXPECT_EQ(second.at("AccurateRip v1"), "11111111, mismatch");
    EXPECT_EQ(second.at("AccurateRip v2"), "22222222, accurately ripped (confidence 7)");
    EXPECT_EQ(second.at("Encode"), "encoded, CBR 128 kbit/s");
    EXPECT_EQ(second.at("MP3"), "Disc2.mp3, 777 bytes");
    const Section& third = log.at("Track 3");
    EXPECT_EQ(third.at("Unreadable"), "0:01.386 (frame 104, 26 frames)");
    EXPECT_EQ(third.at("AccurateRip v1"), "33333333, mismatch");
    EXPECT_EQ(third.at("MP3"), "Disc3.mp3, 5 bytes");
    EXPECT_EQ(log.at("Track 4").at("Rip"), "not ripped");

    // The counts cover audio tracks only. Track 4, never recorded, counts as not ripped, and the
    // AccurateRip part tallies the two judged tracks.
    EXPECT_EQ(log.at("head").at("Summary"),
              "3 audio tracks, 1 ripped whole, 1 with unreadable stretches, 1 not ripped, "
              "2 encoded; AccurateRip: 1 accurate, 1 mismatch, 0 not in database");
}

// A verified run says so in its settings, and of each track whether its
// reads agreed; tracks whose reads differ are counted apart.
TEST(RipLog, TellsWhatVerifyingFound) {
    RipRequest request = mixedModeRequest("out/Disc");
    request.verify = true;
    TrackOutcomes outcomes;
    RipOutcome data;
    data.result = RipOutcome::Result::SkippedDataTrack;
    data.failure = RipOutcome::Failure::None;
    outcomes.recordRip(0, 0, data);
    RipOutcome agreed = ripped(RipOutcome::Result::Whole, 1, 2, 3);
    // The report holds the number of reads and the differing stretches; an empty list means the
    // reads agreed.
    agreed.verify = VerifyReport{3, {}};
    outcomes.recordRip(0, 1, agreed);
    RipOutcome differ = ripped(RipOutcome::Result::ReadsDiffer, 4, 5, 6);
    differ.verify = VerifyReport{22, {{75, 3}}};
    outcomes.recordRip(0, 2, differ);
    // Track 4 carries no verify report, so its section must have no Verified line even though the
    // run is verified.
    outcomes.recordRip(0, 3, ripped(RipOutcome::Result::Whole, 7, 8, 9));

    const auto log = parseLog(formatRipLog(gatherRipLog(request, outcomes, nullptr)));
    EXPECT_EQ(log.at("Settings").at("Verify"), "every track read twice and compared");
    EXPECT_EQ(log.at("Track 2").at("Verified"), "3 reads agree");
    // Output frame 75 is exactly 1 s, shown as 0:01.000.
    EXPECT_EQ(log.at("Track 3").at("Rip"),
              "written, but its reads differ after 22 reads: 0:01.000 (frame 75, 3 frames)");
    EXPECT_EQ(log.at("Track 3").at("Verify"),
              "reads differ after 22 reads: 0:01.000 (frame 75, 3 frames)");
    EXPECT_EQ(log.at("Track 4").count("Verified"), 0u) << "a track not verified says nothing";
    // Reads that differ get their own count here, and with no pressings passed the summary has no
    // AccurateRip part.
    EXPECT_EQ(log.at("head").at("Summary"),
              "3 audio tracks, 2 ripped whole, 0 with unreadable stretches, 1 with reads that "
              "differ, 0 not ripped, 0 encoded");
}

// A run that lost its disc tells where it stopped, beside the track that
// failed; a run that kept it has no such line.
TEST(RipLog, TellsWhereARunThatLostItsDiscStopped) {
    struct Case {
        const char* name;
        RipOutcome::Failure failure;
        const char* rip;
        const char* stopped;  // none: the disc stayed
    } cases[] = {
        {"removed", RipOutcome::Failure::DiscRemoved, "failed: the disc was removed",
         "the disc was removed during track 3"},
        {"changed", RipOutcome::Failure::DiscChanged,
         "failed: the disc was changed (another disc is in the drive)",
         "the disc was changed (another disc is in the drive) during track 3"},
        {"a write error", RipOutcome::Failure::WriteError, "failed: write error", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir folder;
        const RipRequest request = mixedModeRequest((folder.path() / "Disc").string());
        TrackOutcomes outcomes;
        RipOutcome data;
        data.result = RipOutcome::Result::SkippedDataTrack;
        data.failure = RipOutcome::Failure::None;
        outcomes.recordRip(0, 0, data);
        outcomes.recordRip(0, 1, ripped(RipOutcome::Result::Whole, 1, 2, 3));
        outcomes.recordEncode(0, 1, encoded());
        // The failed rip is at the third position on the disc, the second audio track, and the
        // Stopped line names it as track 3.
        RipOutcome lost;
        lost.result = RipOutcome::Result::Failed;
        lost.failure = c.failure;
        outcomes.recordRip(0, 2, lost);

        const auto log = parseLog(formatRipLog(gatherRipLog(request, outcomes, nullptr)));
        EXPECT_EQ(log.at("Track 3").at("Rip"), c.rip);
        EXPECT_EQ(log.at("Track 4").at("Rip"), "not ripped");
        if (c.stopped != nullptr) {
            EXPECT_EQ(log.at("head").at("Stopped"), c.stopped);
        } else {
            EXPECT_EQ(log.at("head").count("Stopped"), 0u);
        }
        // The failed track and the never-recorded track 4 both count as not ripped.
        EXPECT_EQ(log.at("head").at("Summary"),
                  "3 audio tracks, 1 ripped whole, 0 with unreadable stretches, 2 not ripped, "
                  "1 encoded");
    }
}

// When the response file cannot judge the run, the log says why, as the
// batch mode does, rather than counts of verdicts that were never given.
TEST(RipLog, SaysWhyTheResponseJudgedNothing) {
    const RipRequest whole = mixedModeRequest("out/Disc");
    const AccurateRipIds thisDisc = accurateRipIds(whole.disc.toc);
    AccurateRipIds otherDisc = thisDisc;
    // Raising id1 by one gives IDs that are not this disc's, so the response is judged as another
    // disc's.
    otherDisc.id1 += 1;
    const std::string samplesNote =
        "samples cannot be verified; the database has checksums of whole tracks only";
    const std::string otherNote =
        "r2.bin is not this disc's response; this disc's is " + thisDisc.fileName();
    struct Case {
        const char* name;
        bool samples;
        AccurateRipIds response;
        std::vector<std::string> notes;
        std::string summaryEnd;
    } cases[] = {
        {"this disc's response, whole tracks",
         false,
         thisDisc,
         {},
         "AccurateRip: 1 accurate, 0 mismatch, 0 not in database"},
        {"another disc's response", false, otherDisc, {otherNote}, "AccurateRip: " + otherNote},
        {"samples", true, thisDisc, {samplesNote}, "AccurateRip: " + samplesNote},
        {"samples and another disc's response",
         true,
         otherDisc,
         {samplesNote, otherNote},
         "AccurateRip: " + samplesNote + "; " + otherNote},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RipRequest request = whole;
        // fullTrack false makes the tracks samples, which the database cannot judge.
        request.fullTrack = !c.samples;
        TrackOutcomes outcomes;
        RipOutcome rip = ripped(RipOutcome::Result::Whole, 1, 0x11111111, 0x22222222);
        if (c.samples) {
            rip.checksums->accurateRip.reset();  // a sample has its CRC32 only
        }
        outcomes.recordRip(0, 1, rip);
        AccurateRipPressing pressing;
        pressing.ids = c.response;
        pressing.tracks = {{7, 0x22222222, 0}, {0, 0, 0}, {0, 0, 0}};
        const std::vector<AccurateRipPressing> pressings{pressing};
        // The file name passed here is the one the other-disc note names. When both notes apply,
        // the samples note comes first and the summary joins them with "; ".
        RipLogRun run = gatherRipLog(request, outcomes, &pressings, "r2.bin");
        run.accurateRipFile = "r2.bin";
        EXPECT_EQ(run.accurateRipNotes, c.notes);
        const std::string summary = parseLog(formatRipLog(run)).at("head").at("Summary");
        EXPECT_TRUE(summary.ends_with(c.summaryEnd)) << summary;
    }
}

// One numbering throughout: a track's position on the disc, as the batch
// mode's messages and the files' names have it; a disc numbered from 5 has
// each track's own number beside it in the table of contents. The output
// reads without the doubled separator of a folder given as "./".
TEST(RipLog, NumbersTracksByPositionAndShowsTheOutputPlainly) {
    RipRequest request;
    // The doubled slash after "./" must stay in the jobs' file paths, while the Output setting
    // shows it with one slash.
    request.set(0, ".//Track File Prefix", true, 30, 5, 128, 128, false, false, 0);
    // The last argument numbers the first track 5, so positions 1 to 3 carry disc numbers 5 to 7;
    // the sections go by position.
    request.disc.toc = DiscToc::fromLsns({0, 10000, 20000}, {false, false, true}, 30000, 5);
    request.jobs = request.jobsForTracks(3);
    TrackOutcomes outcomes;
    RipOutcome data;
    data.result = RipOutcome::Result::SkippedDataTrack;
    data.failure = RipOutcome::Failure::None;
    // Position 3, disc number 7, is the data track, recorded at index 2.
    outcomes.recordRip(0, 2, data);
    RipLogRun run = gatherRipLog(request, outcomes, nullptr);
    const auto log = parseLog(formatRipLog(run));
    EXPECT_EQ(log.at("Table of contents").at("Track 1"),
              "audio, frames 0-9999 (10000 frames, 2:13.333), number 5 on the disc");
    EXPECT_EQ(log.at("Table of contents").at("Track 3"),
              "data, frames 20000-29999 (10000 frames, 2:13.333), number 7 on the disc");
    EXPECT_EQ(log.at("Track 3").at("Rip"), "skipped: a data track");
    // No section is named by the disc's own number.
    EXPECT_EQ(log.count("Track 7"), 0u);
    EXPECT_EQ(log.at("Settings").at("Output"), "./Track File Prefix");
    EXPECT_EQ(request.jobs[0].basePath, ".//Track File Prefix1") << "the files' paths stay";
}

// The audio before track 1, ripped as track 0: told in the settings and in
// its own section, never judged by AccurateRip, and the verdicts of the
// response still go to the tracks they are about.
TEST(RipLog, TellsTheHiddenTrackAndJudgesTheOthersAsTheirOwn) {
    RipRequest request;
    request.set(0, "out/Disc", true, 30, 5, 128, 128, false, false, 0);
    // Track 1 starts at LSN 1500, leaving 1500 frames, or 20 s, before it; that stretch is told as
    // 0:00.000 to 0:20.000.
    request.disc.toc = DiscToc::fromLsns({1500, 10000}, {false, false}, 20000);
    request.ripHiddenTrack = true;
    request.disc.hiddenAudio = HiddenAudio::Audio;
    // The true argument asks for the extra hidden-track job, whose outcomes go under
    // kHiddenTrackIndex and show as Track 0.
    request.jobs = request.jobsForTracks(2, true);
    TrackOutcomes outcomes;
    RipOutcome hidden = ripped(RipOutcome::Result::Whole, 0xabcdef01, 0, 0);
    // The hidden track keeps its CRC32 but has no AccurateRip checksums, so its section has no v1
    // or v2 lines.
    hidden.checksums->accurateRip.reset();
    outcomes.recordRip(0, kHiddenTrackIndex, hidden);
    outcomes.recordEncode(0, kHiddenTrackIndex, encoded());
    outcomes.recordRip(0, 0, ripped(RipOutcome::Result::Whole, 1, 0x11111111, 0x22222222));
    outcomes.recordRip(0, 1, ripped(RipOutcome::Result::Whole, 2, 0x33333333, 0x44444444));
    AccurateRipPressing pressing;
    pressing.ids = accurateRipIds(request.disc.toc);
    // The first entry is about track 1, not the hidden track: its v2 matches with confidence 5.
    // Track 2's entry is all zero and reads as not in database.
    pressing.tracks = {{5, 0x22222222, 0}, {0, 0, 0}};
    const std::vector<AccurateRipPressing> pressings{pressing};

    RipLogRun run = gatherRipLog(request, outcomes, &pressings);
    run.accurateRipFile = "dBAR.bin";
    const auto log = parseLog(formatRipLog(run));
    EXPECT_EQ(log.at("Settings").at("Hidden track"),
              "audio before track 1, 0:00.000 to 0:20.000, ripped as track 0");
    const Section& zero = log.at("Track 0");
    EXPECT_EQ(zero.at("Hidden"), "audio before track 1, 0:00.000 to 0:20.000");
    EXPECT_EQ(zero.at("AccurateRip"), "not checked, the database knows no track 0");
    EXPECT_EQ(zero.at("CRC32"), "abcdef01");
    EXPECT_EQ(zero.count("AccurateRip v1"), 0u);
    EXPECT_EQ(log.at("Track 1").at("AccurateRip v2"), "22222222, accurately ripped (confidence 5)");
    EXPECT_EQ(log.at("Track 2").at("AccurateRip v2"), "44444444, not in database");
    EXPECT_EQ(log.at("Track 1").count("Hidden"), 0u);

    // What the settings say for what else lies before track 1.
    const std::pair<HiddenAudio, std::string> found[] = {
        {HiddenAudio::Silence, "silence before track 1, 0:00.000 to 0:20.000, not ripped"},
        {HiddenAudio::Unreadable,
         "unreadable before track 1, 0:00.000 to 0:20.000, ripped as track 0"},
        {HiddenAudio::None, "none, track 1 starts the disc"},
    };
    for (const auto& [audio, text] : found) {
        // Only the settings line changes with what lies before track 1; silence is told as not
        // ripped.
        RipLogRun other = gatherRipLog(request, outcomes, nullptr);
        other.request.disc.hiddenAudio = audio;
        EXPECT_EQ(parseLog(formatRipLog(other)).at("Settings").at("Hidden track"), text);
    }
    // Not asked for: not a word.
    request.ripHiddenTrack = false;
    EXPECT_EQ(parseLog(formatRipLog(gatherRipLog(request, outcomes, nullptr)))
                  .at("Settings")
                  .count("Hidden track"),
              0u);
}

// What each sample got, and the reel, in the same "Key: value" lines; with
// the previews at their defaults not one of those lines is there.
TEST(RipLog, TellsWhatEverySampleGotAndTheReel) {
    ScratchDir folder;
    const std::string base = (folder.path() / "Disc").string();
    // Builds a two-track sample run with the given preview settings and returns its formatted log.
    const auto logOf = [&](const PreviewSettings& preview) {
        RipRequest request;
        // The 3 passed here is the length the auto start reports, "the loudest 3 s".
        request.set(0, base, false, 20, 3, 128, 128, false, false, 0);
        request.preview = preview;
        request.disc.toc = DiscToc::fromLsns({0, 10000}, {false, false}, 20000);
        TrackOutcomes outcomes;
        for (int i = 0; i < 2; ++i) {
            request.jobs.push_back(request.jobForTrack(i));
            outcomes.recordRip(0, i, ripped(RipOutcome::Result::Whole, 1, 2, 3));
        }
        PreviewReport chosen;
        chosen.sample = true;
        chosen.autoStart = true;
        chosen.startFrame = 3165;  // 42.2 s
        chosen.stretchLoudness = -9.84;
        chosen.lengthSecs = 20;
        chosen.fadeInSecs = 1.5;
        chosen.fadeOutSecs = 3;
        // Measured loudness, true peak, applied gain, and whether the true peak held the gain
        // back; printed rounded, so -31.26 shows as -31.3.
        chosen.level = ClipLevel{-31.26, -12.5, 11.4, true};
        recordPreview(outcomes, 0, 0, chosen);
        PreviewReport silent = chosen;
        silent.startFrame = 0;
        silent.stretchLoudness.reset();
        silent.startNote = "the first half is silent";
        // Infinite levels print as -inf, and a false flag drops the note about the gain.
        silent.level = ClipLevel{-INFINITY, -INFINITY, 0, false};
        recordPreview(outcomes, 0, 1, silent);
        ReelOutcome reel;
        reel.result = ReelOutcome::Result::Made;
        reel.clips = 2;
        // 39 s plus 3 × 588 pairs, that is 1764 / 44100 = 0.04 s, is told as 0:39.040.
        reel.pairs = 39 * 44100 + 588 * 3;
        reel.mp3Path = base + "-reel.mp3";
        reel.cuePath = base + "-reel.cue";
        // The reel is recorded only when asked for, so the default run has no Previews section.
        if (preview.reel) {
            recordRunPreviews(outcomes, 0, RunPreviews{reel, std::nullopt, std::nullopt});
        }
        RipLogRun run = gatherRipLog(request, outcomes, nullptr);
        return formatRipLog(run);
    };

    PreviewSettings preview;
    preview.autoStart = true;
    preview.fadeInSecs = 2;
    preview.loudness = -16;
    preview.reel = true;
    const auto log = parseLog(logOf(preview));
    const Section& settings = log.at("Settings");
    EXPECT_EQ(settings.at("Sample start"), "auto (the loudest 3 s of each track's first half)");
    EXPECT_EQ(settings.at("Fade-in"), "2 s");
    EXPECT_EQ(settings.at("Loudness"), "every sample at -16.0 LUFS, true peak at most -1.0 dBTP");
    EXPECT_EQ(settings.at("Sampler reel"), "yes, 1 s cross-fades, Disc-reel.mp3");
    EXPECT_EQ(log.at("Track 1").at("Sample"),
              "from 0:42.200 (auto: the loudest stretch, -9.8 LUFS), 20 s, fade-in 1.5 s, "
              "fade-out 3 s");
    EXPECT_EQ(log.at("Track 1").at("Loudness"),
              "-31.3 LUFS, true peak -12.5 dBTP; gain +11.4 dB (less than the target asks: the "
              "true peak)");
    EXPECT_EQ(log.at("Track 2").at("Sample"),
              "from 0:00.000 (auto: the first half is silent), 20 s, fade-in 1.5 s, fade-out 3 s");
    EXPECT_EQ(log.at("Track 2").at("Loudness"), "-inf LUFS, true peak -inf dBTP; gain +0.0 dB");
    EXPECT_EQ(log.at("Previews").at("Sampler reel"), "made: 2 samples, 0:39.040 long");
    EXPECT_EQ(log.at("Previews").at("Reel MP3"), "Disc-reel.mp3");
    EXPECT_EQ(log.at("Previews").at("Reel cue sheet"), "Disc-reel.cue");

    // None of these keys may appear anywhere with default previews. "Sample:" keeps its colon so
    // that only the key is sought, not other uses of the word.
    const std::string plain = logOf(PreviewSettings());
    for (const char* key :
         {"Sample start", "Fade-in", "Loudness", "Sampler reel", "Sample:", "Previews"}) {
        EXPECT_EQ(plain.find(key), std::string::npos) << key;
    }
}

TEST(RipLog, IsWrittenWholeOrNotAtAll) {
    ScratchDir folder;
    const std::string path = (folder.path() / "Disc.log").string();
    std::string problem;
    ASSERT_TRUE(writeRipLog(path, "first\n", &problem)) << problem;
    // The second write replaces the first whole, leaving none of its bytes.
    ASSERT_TRUE(writeRipLog(path, "second\n", &problem)) << problem;
    EXPECT_EQ(readFileBytes(path), (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd', '\n'}));

    const std::string folderInTheWay = (folder.path() / "Folder.log").string();
    // A folder in the log's place makes the write fail with a message, and the folder is left
    // standing.
    std::filesystem::create_directory(folderInTheWay);
    EXPECT_FALSE(writeRipLog(folderInTheWay, "text", &problem));
    EXPECT_NE(problem.find("is a folder"), std::string::npos) << problem;
    EXPECT_TRUE(std::filesystem::is_directory(folderInTheWay));
}

}  // namespace

// The drive read and where the read offset came from; an image names no
// drive.
TEST(RipLog, NamesTheDriveAndWhereTheReadOffsetCameFrom) {
    struct Case {
        const char* name;
        DriveIdentity drive;
        int32_t offset;
        ReadOffsetSource source;
        std::optional<std::string> driveLine;
        std::string sourceLine;
    };
    const Case cases[] = {
        {"an image, no offset", {}, 0, ReadOffsetSource::None, std::nullopt, "none"},
        {"a drive, offset found for its model",
         {"ACME", "CD-9000", "2.01"},
         667,
         ReadOffsetSource::DriveModel,
         "ACME CD-9000 (revision 2.01)",
         "found earlier for this drive model"},
        {"a drive, offset given",
         {"ACME", "CD-9000", ""},
         -30,
         ReadOffsetSource::Given,
         "ACME CD-9000",
         "given with --offset"},
        {"an image, the ReadOffset key",
         {},
         6,
         ReadOffsetSource::SettingsKey,
         std::nullopt,
         "the ReadOffset key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir folder;
        RipRequest request = mixedModeRequest((folder.path() / "Disc").string());
        request.disc.drive = c.drive;
        request.readOffset = c.offset;
        request.readOffsetSource = c.source;
        RipLogRun run = gatherRipLog(request, TrackOutcomes(), nullptr);
        const auto log = parseLog(formatRipLog(run));
        const Section& head = log.at("head");
        // An image has no drive identity, so it gets no Drive line at all; an empty revision is
        // left out of the line.
        EXPECT_EQ(head.count("Drive") ? std::optional(head.at("Drive")) : std::nullopt,
                  c.driveLine);
        EXPECT_EQ(log.at("Settings").at("Read offset"), std::to_string(c.offset) + " samples");
        EXPECT_EQ(log.at("Settings").at("Read offset from"), c.sourceLine);
    }
}

namespace {

// Beside the source, a looked-up disc's log says where its text came from
// and what each service answered, in the lookup's order and each on one
// line whatever a service wrote; a run that asked no service has neither,
// so its log reads as it always did.
TEST(RipLog, SaysWhereTheTextCameFromAndWhatTheServicesAnswered) {
    // A fixed ID keeps the expected lines exact; each case compares the whole text around the
    // Drive line.
    const std::string release = "1d3a4f8e-0b2c-4c4e-9a51-5f0f3c2d7e11";
    const std::vector<std::string> lines{
        "MusicBrainz: release " + release + " \"Title\" by Artist (by disc ID)",
        "Cover Art Archive: front cover, 500 px",
        "AccurateRip: response fetched (3 pressings)",
        "gnudb: not asked",
    };
    struct Case {
        const char* name;
        bool enabled;
        std::string textSource;
        std::string releaseId;
        std::vector<std::string> logLines;
        std::optional<std::string> textFrom;  // none: no such line
        std::string lookupSection;            // "": none
    } cases[] = {
        {"MusicBrainz", true, "MusicBrainz", release, lines,
         "MusicBrainz (release " + release + ")",
         "\nLookup\n  " + lines[0] + "\n  " + lines[1] + "\n  " + lines[2] + "\n  " + lines[3] +
             "\n"},
        {"gnudb",
         true,
         "gnudb",
         "",
         {"MusicBrainz: not found", "gnudb: rock 0a0b0c0d"},
         "gnudb",
         "\nLookup\n  MusicBrainz: not found\n  gnudb: rock 0a0b0c0d\n"},
        {"the disc's own text", true, "CD-Text", "", {}, "the disc's CD-Text", ""},
        {"nothing found",
         true,
         "",
         "",
         {"MusicBrainz: not found"},
         "none",
         "\nLookup\n  MusicBrainz: not found\n"},
        {"a line break in a service's answer",
         true,
         "gnudb",
         "",
         {"gnudb: Artist / Two\nLines\r"},
         "gnudb",
         "\nLookup\n  gnudb: Artist / Two Lines \n"},
        {"lookups off", false, "MusicBrainz", release, lines, std::nullopt, ""},
    };
    // The line-break case expects "\n" and "\r" in an answer each to become a space, so the answer
    // stays on one line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RipRequest request = mixedModeRequest("out/Disc");
        request.disc.drive = {"ACME", "CD-9000", ""};
        // With lookups off, the Text from line and the Lookup section are both left out, even
        // though the disc's lookup fields are filled.
        request.lookup.enabled = c.enabled;
        request.disc.lookup.textSource = c.textSource;
        request.disc.lookup.release.id = c.releaseId;
        request.disc.lookup.logLines = c.logLines;
        // An empty TrackOutcomes is enough, since these lines sit in the head, before any track
        // section.
        RipLogRun run = gatherRipLog(request, TrackOutcomes(), nullptr);
        run.program = "Tonvale test";
        const std::string text = formatRipLog(run);
        const auto log = parseLog(text);
        const Section& head = log.at("head");
        EXPECT_EQ(head.count("Text from") ? std::optional(head.at("Text from")) : std::nullopt,
                  c.textFrom);
        // Right after the source and the drive, before the table of contents.
        const std::string drive = "Drive: ACME CD-9000\n";
        // The optional Text from line, then the optional Lookup section, must sit between the
        // Drive line and the blank line before the table of contents.
        const std::string after =
            (c.textFrom ? "Text from: " + *c.textFrom + "\n" : "") + c.lookupSection;
        EXPECT_NE(text.find(drive + after + "\nTable of contents\n"), std::string::npos) << text;
        // Lookup is a section title whose lines are indented, so the parser sees it as its own
        // section.
        EXPECT_EQ(log.count("Lookup"), c.lookupSection.empty() ? 0u : 1u);
    }

    // Lookups off: not a line more than a run that never heard of them.
    RipRequest plain = mixedModeRequest("out/Disc");
    plain.lookup.enabled = false;
    RipRequest lookedUp = plain;
    lookedUp.disc.lookup.textSource = "MusicBrainz";
    lookedUp.disc.lookup.logLines = lines;
    // With lookups off, a filled text source and filled service lines change nothing in the
    // formatted log.
    EXPECT_EQ(formatRipLog(gatherRipLog(lookedUp, TrackOutcomes(), nullptr)),
              formatRipLog(gatherRipLog(plain, TrackOutcomes(), nullptr)));
}

}  // namespace
