#include "rip_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/staged_file.h"
#include "pipeline/track_tags.h"
#include "previews/preview_log.h"
#include "rip/checksums.h"
#include "rip/disc_ids.h"

using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::encode;
using namespace tonvale::rip;
using namespace tonvale::common;

namespace tonvale::runfiles {

namespace {

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "2026-12-12 23:59:01 +0000", local time.
std::string dateText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local) == 0) {
        return "unknown";
    }
    return text;
}

// A line as a service wrote it, kept on one line: the log's reader splits
// lines at line breaks, and a title may hold anything.
std::string oneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return line;
}

// "MusicBrainz (release <mbid>)", "gnudb", "the disc's CD-Text", "none".
std::string textSourceText(const tonvale::lookup::LookupResult& lookup) {
    if (lookup.textSource.empty()) {
        return "none";
    }
    if (lookup.textSource == "CD-Text") {
        return "the disc's CD-Text";
    }
    if (lookup.textSource == "MusicBrainz" && !lookup.release.id.empty()) {
        return "MusicBrainz (release " + lookup.release.id + ")";
    }
    return lookup.textSource;
}

// Where the text came from and what each service answered; nothing for a
// run that asked none, so that its log reads as before.
void appendLookup(std::string& log, const RipRequest& request) {
    if (!request.lookup.enabled) {
        return;
    }
    const tonvale::lookup::LookupResult& lookup = request.disc.lookup;
    log += "Text from: " + oneLine(textSourceText(lookup)) + "\n";
    if (lookup.logLines.empty()) {
        return;
    }
    log += "\nLookup\n";
    for (const std::string& line : lookup.logLines) {
        log += "  " + oneLine(line) + "\n";
    }
}

std::string encoderText(const TrackJob& job) {
    if (job.variableRate) {
        return "VBR " + std::to_string(job.bitrate) + " to " + std::to_string(job.maxRate) +
               " kbit/s";
    }
    return "CBR " + std::to_string(job.bitrate) + " kbit/s";
}

std::string tracksText(const RipRequest& request) {
    if (request.fullTrack) {
        return "whole";
    }
    return "the first " + std::to_string(request.sampleSecs) + " s, the last " +
           std::to_string(request.fadeSecs) + " s faded out";
}

// "frames 0-13229 (13230 frames, 2:56.400)": logical sectors, as the drive
// reads them.
std::string extentText(uint32_t firstLba, uint32_t endLba) {
    const uint32_t first = firstLba - kLeadInFrames;
    const uint32_t frames = endLba - firstLba;
    return "frames " + std::to_string(first) + "-" + std::to_string(first + frames - 1) + " (" +
           std::to_string(frames) + " frames, " + frameTime(frames) + ")";
}

// The tracks are numbered by their position on the disc, as everywhere else
// in the log, in the batch mode's messages and in the files' names; a disc
// whose numbers start elsewhere (the second disc of a set numbered on) has
// each track's own number told beside it.
void appendTableOfContents(std::string& log, const DiscToc& toc) {
    log += "\nTable of contents\n";
    for (size_t i = 0; i < toc.tracks.size(); ++i) {
        const uint32_t end = i + 1 < toc.tracks.size() ? toc.tracks[i + 1].lba : toc.leadOut;
        const int position = int(i) + 1;
        const int onDisc = toc.firstTrackNumber + int(i);
        log += "  Track " + std::to_string(position) + ": " +
               (toc.tracks[i].data ? "data, " : "audio, ") + extentText(toc.tracks[i].lba, end) +
               (onDisc != position ? ", number " + std::to_string(onDisc) + " on the disc" : "") +
               "\n";
    }
    log += "  Lead-out: frame " + std::to_string(toc.leadOut - kLeadInFrames) + "\n";
}

void appendDiscIds(std::string& log, const DiscToc& toc) {
    log += "\nDisc IDs\n";
    std::string problem;
    if (!toc.isValid(&problem)) {
        log += "  Disc IDs: none (" + problem + ")\n";
        return;
    }
    const AccurateRipIds ids = accurateRipIds(toc);
    log += "  freedb: " + hex8(freedbId(toc)) + "\n";
    log += "  AccurateRip: " + ids.fileName() + "\n";
    std::string error;
    const std::string musicBrainz = musicBrainzId(toc, &error);
    log += "  MusicBrainz: " + (musicBrainz.empty() ? "none (" + error + ")" : musicBrainz) + "\n";
}

// `path` as a person reads it: a folder given as "out/" followed by the
// separator the prefix is joined with would read "out//p".
std::string withSingleSeparators(const std::string& path) {
    std::string text;
    for (char c : path) {
        if (c != '/' || text.empty() || text.back() != '/') {
            text += c;
        }
    }
    return text;
}

// "0:00.000 to 0:20.000": the audio before track 1.
std::string hiddenSpanText(const RipRequest& request) {
    return frameTime(0) + " to " + frameTime(hiddenTrackFrames(request.disc.toc));
}

// What was found before track 1 and what became of it.
std::string hiddenTrackText(const RipRequest& request) {
    switch (request.disc.hiddenAudio) {
        case HiddenAudio::Audio:
            return "audio before track 1, " + hiddenSpanText(request) + ", ripped as track 0";
        case HiddenAudio::Unreadable:
            return "unreadable before track 1, " + hiddenSpanText(request) + ", ripped as track 0";
        case HiddenAudio::Silence:
            return "silence before track 1, " + hiddenSpanText(request) + ", not ripped";
        case HiddenAudio::None:
            break;
    }
    return "none, track 1 starts the disc";
}

void appendSettings(std::string& log, const RipLogRun& run) {
    const RipRequest& request = run.request;
    log += "\nSettings\n";
    log += "  Output: " + withSingleSeparators(request.basePath) + "\n";
    log += "  Tracks: " + tracksText(request) + "\n";
    log += "  Encoder: " + encoderText(request.jobForTrack(0)) + "\n";
    log += std::string("  Keep WAV: ") + (request.keepWav ? "yes" : "no") + "\n";
    log += std::string("  Read mode: ") + (request.secureRead ? "secure" : "plain") + "\n";
    if (request.verify) {
        log += "  Verify: every track read twice and compared\n";
    }
    log += "  Read offset: " + std::to_string(request.readOffset) + " samples\n";
    log += std::string("  Read offset from: ") +
           describeReadOffsetSource(request.readOffsetSource) + "\n";
    log += "  AccurateRip response: " +
           (run.accurateRipFile.empty() ? std::string("none") : run.accurateRipFile) + "\n";
    if (request.ripHiddenTrack) {
        log += "  Hidden track: " + hiddenTrackText(request) + "\n";
    }
    appendPreviewSettings(log, request);
}

std::string unreadableText(const RipOutcome& rip) {
    if (rip.unreadable.empty()) {
        return "none";
    }
    std::string text;
    for (const UnreadableStretch& stretch : rip.unreadable) {
        text += (text.empty() ? "" : ", ") + frameTime(stretch.firstFrame) + " (frame " +
                std::to_string(stretch.firstFrame) + ", " + std::to_string(stretch.frameCount) +
                " frames)";
    }
    return text;
}

std::string checksumText(uint32_t sum, const std::optional<TrackVerdict>& verdict) {
    return hex8(sum) + (verdict ? ", " + verdict->describe() : "");
}

void appendTrack(std::string& log, const RipLogTrack& track, const RipRequest& request) {
    log += "\nTrack " + std::to_string(track.job.trackIndex + 1) + "\n";
    if (track.job.trackIndex == kHiddenTrackIndex) {
        log += "  Hidden: audio before track 1, " + hiddenSpanText(request) + "\n";
        log += "  AccurateRip: not checked, the database knows no track 0\n";
    }
    const TrackOutcome& outcome = track.outcome;
    if (!outcome.rip) {
        log += "  Rip: not ripped\n";
        return;
    }
    const RipOutcome& rip = *outcome.rip;
    log += "  Rip: " + rip.describe() + "\n";
    if (rip.result == RipOutcome::Result::SkippedDataTrack) {
        return;
    }
    if (rip.wroteFile()) {
        log += "  Unreadable: " + unreadableText(rip) + "\n";
    }
    if (rip.verify && rip.wroteFile()) {
        log += rip.verify->agreed()
                   ? "  Verified: " + std::to_string(rip.verify->reads) + " reads agree\n"
                   : "  Verify: " + rip.verify->describe() + "\n";
    }
    if (rip.checksums) {
        const RipChecksums& sums = *rip.checksums;
        log += "  CRC32: " + hex8(sums.crc32) + "\n";
        if (sums.accurateRip) {
            std::optional<TrackVerdict> v1;
            std::optional<TrackVerdict> v2;
            if (track.verdicts) {
                v1 = track.verdicts->v1;
                v2 = track.verdicts->v2;
            }
            log += "  AccurateRip v1: " + checksumText(sums.accurateRip->v1, v1) + "\n";
            log += "  AccurateRip v2: " + checksumText(sums.accurateRip->v2, v2) + "\n";
        }
    }
    if (!rip.wroteFile()) {
        return;
    }
    appendPreviewOfTrack(log, track.job, outcome);
    log += "  Encode: " + (outcome.encode ? outcome.encode->describe() : "not encoded") + ", " +
           encoderText(track.job) + "\n";
    if (track.mp3Bytes) {
        log += "  MP3: " + fileNameOf(track.job.basePath) + ".mp3, " +
               std::to_string(*track.mp3Bytes) + " bytes\n";
    }
}

// "Summary: 12 audio tracks, 11 ripped whole, 1 with unreadable stretches,
// 12 encoded; AccurateRip: 11 accurate, 1 not in database"
std::string summaryText(const RipLogRun& run) {
    int audio = 0, whole = 0, gaps = 0, differ = 0, failed = 0, encoded = 0, accurate = 0,
        mismatch = 0, unknown = 0;
    for (const RipLogTrack& track : run.tracks) {
        const auto& rip = track.outcome.rip;
        if (rip && rip->result == RipOutcome::Result::SkippedDataTrack) {
            continue;
        }
        ++audio;
        if (rip && rip->result == RipOutcome::Result::Whole) {
            ++whole;
        } else if (rip && rip->result == RipOutcome::Result::WithUnreadableStretches) {
            ++gaps;
        } else if (rip && rip->result == RipOutcome::Result::ReadsDiffer) {
            ++differ;
        } else {
            ++failed;
        }
        if (track.outcome.encode &&
            track.outcome.encode->result == EncodeOutcome::Result::Encoded) {
            ++encoded;
        }
        if (track.verdicts) {
            // A track counts as accurate when either of its checksums is.
            const bool isAccurate = track.verdicts->v1.result == TrackVerdict::Result::Accurate ||
                                    track.verdicts->v2.result == TrackVerdict::Result::Accurate;
            const bool isMismatch = track.verdicts->v1.result == TrackVerdict::Result::Mismatch ||
                                    track.verdicts->v2.result == TrackVerdict::Result::Mismatch;
            isAccurate ? ++accurate : isMismatch ? ++mismatch : ++unknown;
        }
    }
    std::string text = std::to_string(audio) + " audio tracks, " + std::to_string(whole) +
                       " ripped whole, " + std::to_string(gaps) + " with unreadable stretches, " +
                       (differ > 0 ? std::to_string(differ) + " with reads that differ, " : "") +
                       std::to_string(failed) + " not ripped, " + std::to_string(encoded) +
                       " encoded";
    if (!run.accurateRipNotes.empty()) {
        // Counts of verdicts that could not be given would read as a result.
        text += "; AccurateRip: ";
        for (size_t i = 0; i < run.accurateRipNotes.size(); ++i) {
            text += (i == 0 ? "" : "; ") + run.accurateRipNotes[i];
        }
    } else if (!run.accurateRipFile.empty()) {
        text += "; AccurateRip: " + std::to_string(accurate) + " accurate, " +
                std::to_string(mismatch) + " mismatch, " + std::to_string(unknown) +
                " not in database";
    }
    return text;
}

}  // namespace

RipLogRun gatherRipLog(const RipRequest& request, const TrackOutcomes& outcomes,
                       const std::vector<AccurateRipPressing>* pressings,
                       const std::string& responseFile) {
    RipLogRun run;
    run.request = request;
    run.request.jobs.clear();
    for (const TrackJob& job : request.jobs) {
        RipLogTrack track{job, outcomes.of(job.requestIndex, job.trackIndex), std::nullopt,
                          std::nullopt};
        const auto& encode = track.outcome.encode;
        struct stat info {};
        if (encode && encode->result == EncodeOutcome::Result::Encoded &&
            ::stat((job.basePath + ".mp3").c_str(), &info) == 0) {
            track.mp3Bytes = static_cast<uint64_t>(info.st_size);
        }
        run.tracks.push_back(std::move(track));
    }
    run.previews = runPreviewsOf(outcomes, request.requestIndex);
    const DiscToc& toc = request.disc.toc;
    if (pressings == nullptr) {
        return run;
    }
    // A negative sample length is the whole track, summed as one.
    if (!request.fullTrack && request.sampleSecs >= 0) {
        run.accurateRipNotes.push_back(
            "samples cannot be verified; the database has checksums of whole tracks only");
    }
    if (!toc.isValid()) {
        return run;
    }
    const AccurateRipIds disc = accurateRipIds(toc);
    if (std::none_of(pressings->begin(), pressings->end(),
                     [&](const AccurateRipPressing& p) { return p.ids == disc; })) {
        run.accurateRipNotes.push_back(
            (responseFile.empty() ? std::string("the response") : responseFile) +
            " is not this disc's response; this disc's is " + disc.fileName());
    }
    // The database counts audio tracks only: track i of the response is the
    // i-th audio track of the disc.
    std::vector<RippedTrackSums> sums;
    std::vector<RipLogTrack*> audio;
    for (size_t i = 0; i < toc.tracks.size(); ++i) {
        if (toc.tracks[i].data) {
            continue;
        }
        // Found by its index: the hidden track's job comes before track 1's.
        const auto found = std::find_if(
            run.tracks.begin(), run.tracks.end(),
            [i](const RipLogTrack& t) { return t.job.trackIndex == static_cast<int32_t>(i); });
        if (found == run.tracks.end()) {
            break;
        }
        RipLogTrack& track = *found;
        const auto& rip = track.outcome.rip;
        const bool summed = rip && rip->checksums && rip->checksums->accurateRip;
        sums.push_back(summed ? RippedTrackSums{rip->checksums->accurateRip->v1,
                                                rip->checksums->accurateRip->v2}
                              : RippedTrackSums{});
        audio.push_back(summed ? &track : nullptr);
    }
    const std::vector<TrackVerdicts> verdicts = verifyAccurateRipEach(*pressings, disc, sums);
    for (size_t i = 0; i < audio.size(); ++i) {
        if (audio[i] != nullptr) {
            audio[i]->verdicts = verdicts[i];
        }
    }
    return run;
}

std::string formatRipLog(const RipLogRun& run) {
    std::string log = run.program + " rip log\n";
    log += "Date: " + dateText(run.startedAt) + "\n";
    log += "Source: " + run.request.disc.source + "\n";
    if (!run.request.disc.drive.empty()) {
        log += "Drive: " + run.request.disc.drive.describe() + "\n";
    }
    appendLookup(log, run.request);
    appendTableOfContents(log, run.request.disc.toc);
    appendDiscIds(log, run.request.disc.toc);
    appendSettings(log, run);
    for (const RipLogTrack& track : run.tracks) {
        appendTrack(log, track, run.request);
    }
    appendRunPreviews(log, run.previews);
    for (const RipLogTrack& track : run.tracks) {
        if (track.outcome.rip && track.outcome.rip->lostTheDisc()) {
            // The tracks after it were never read: the run ended here.
            log += "\nStopped: " + discLossText(*track.outcome.rip) + " during track " +
                   std::to_string(track.job.trackIndex + 1) + "\n";
            break;
        }
    }
    log += "\nSummary: " + summaryText(run) + "\n";
    return log;
}

std::string ripLogPath(const RipRequest& request) {
    return request.logPath();
}

bool writeRipLog(const std::string& path, const std::string& text, std::string* problem) {
    return writeWholeFile(path, text, problem);
}

}  // namespace tonvale::runfiles
