#include "preview_maker.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <utility>

#include "clip_level.h"
#include "clip_start.h"
#include "pipeline/encode_worker.h"
#include "rip/sample_window.h"
#include "wav_audio.h"

using namespace tonvale::pipeline;
using namespace tonvale::encode;
using namespace tonvale::rip;
using namespace tonvale::common;

namespace tonvale::previews {

namespace {

bool isSample(const TrackJob& job) {
    return !job.fullTrack && job.sampleSecs >= 0;
}

// A name beside the track's own for the first half read for an auto start,
// one that no file has yet.
std::string scanBasePath(const std::string& basePath) {
    std::string base = basePath + ".start-scan";
    for (int n = 2; std::filesystem::exists(base + ".wav"); ++n) {
        base = basePath + ".start-scan-" + std::to_string(n);
    }
    return base;
}

}  // namespace

Id3Tags reelTags(const TrackJob& job) {
    Id3Tags tags;
    if (job.tags) {
        tags.album = job.tags->album;
        tags.albumArtist = job.tags->albumArtist;
        tags.artist = job.tags->albumArtist;
        tags.year = job.tags->year;
        tags.genre = job.tags->genre;
        tags.barcode = job.tags->barcode;
        tags.musicBrainzDiscId = job.tags->musicBrainzDiscId;
        tags.musicBrainzReleaseId = job.tags->musicBrainzReleaseId;
        tags.frontCover = job.tags->frontCover;
    }
    tags.comment = "A sample of every track, each cross-faded into the one before over 1 s";
    return tags;
}

bool PreviewMaker::prepare(CdDrive& drive, const TrackJob& job, RipParams& params,
                           PreviewReport& report, ProgressCallback goOn, void* userData) {
    report = PreviewReport();
    uint32_t first = 0;
    uint32_t frames = 0;
    if (!isSample(job) || !drive.trackExtent(job.trackIndex, &first, &frames)) {
        return true;
    }
    report.sample = true;
    params.fadeInSecs = job.preview.fadeInSecs;
    if (job.preview.autoStart) {
        bool cancelled = false;
        chooseStart(drive, job, frames, report, goOn, userData, &cancelled);
        if (cancelled) {
            return false;
        }
        params.sampleStartFrame = report.startFrame;
    } else {
        const uint64_t start = uint64_t(job.preview.startSecs) * kCdFramesPerSecond;
        params.sampleStartFrame =
            static_cast<uint32_t>(std::min<uint64_t>(start, std::numeric_limits<uint32_t>::max()));
    }
    report.autoStart = job.preview.autoStart;
    const SampleWindow window = planSampleWindow(params, frames);
    report.startFrame = window.skipFrames;
    report.lengthSecs = window.lengthSecs;
    report.fadeInSecs = window.fadeInSecs;
    report.fadeOutSecs = window.fadeOutSecs;
    return true;
}

void PreviewMaker::chooseStart(CdDrive& drive, const TrackJob& job, uint32_t trackFrames,
                               PreviewReport& report, ProgressCallback goOn, void* userData,
                               bool* cancelled) {
    const uint32_t half = trackFrames / 2;
    if (half < kStretchFrames) {
        report.startNote = "the track is too short to choose a start";
        return;
    }
    // The first half is read as an unfaded sample of whole seconds, plainly
    // even for a secure rip: a frame misread hardly moves a 3-second
    // loudness, and paranoia would read the half at least twice.
    RipParams scan;
    scan.progress = goOn;
    scan.userData = userData;
    scan.basePath = scanBasePath(job.basePath);
    scan.useSample = 1;
    scan.sampleSecs = static_cast<int32_t>((half + kCdFramesPerSecond - 1) / kCdFramesPerSecond);
    scan.fadeSecs = -1;
    scan.trackIndex = job.trackIndex;
    scan.readOffset = job.readOffset;
    RipOutcome read;
    scan.outcome = &read;
    drive.ripTrack(scan);
    if (read.result == RipOutcome::Result::Cancelled) {
        *cancelled = true;
        return;
    }
    if (!read.wroteFile()) {
        report.startNote = "the first half could not be read: " + read.describe();
        return;
    }
    const std::string scanWav = scan.basePath + ".wav";
    WavAudioReader reader;
    std::optional<LoudestStretch> loudest;
    if (reader.open(scanWav)) {
        loudest = findLoudestStretch(reader, half);
    }
    if (!reader.problem().empty()) {
        report.startNote = "the first half could not be measured: " + reader.problem();
    } else if (!loudest) {
        report.startNote = "the first half is silent";
    } else {
        report.startFrame = loudest->startFrame;
        report.stretchLoudness = loudest->loudness;
    }
    std::remove(scanWav.c_str());
}

void PreviewMaker::finishTrack(const TrackJob& job, RipOutcome& rip, PreviewReport& report) {
    if (!rip.wroteFile()) {
        // An album missing a track has no album values. A data track is no
        // part of the programme; a cancelled one stops the run.
        albumComplete_ = albumComplete_ && rip.result != RipOutcome::Result::Failed;
        return;
    }
    const std::string wav = job.basePath + ".wav";
    if (report.sample && job.preview.loudness) {
        std::string problem;
        uint32_t crc32 = 0;
        report.level = levelClip(wav, *job.preview.loudness, &crc32, &problem);
        if (report.level && report.level->gain != 0 && rip.checksums) {
            // The checksum tells the audio in the file, as now levelled.
            rip.checksums->crc32 = crc32;
        }
        if (!report.level) {
            // A sample that missed its loudness must not pass for one that
            // matched: the rip fails, and its file goes with it.
            report.levelProblem = problem;
            rip.result = RipOutcome::Result::Failed;
            rip.failure = RipOutcome::Failure::LoudnessNotReached;
            rip.detail = problem;
            std::remove(wav.c_str());
            return;
        }
    } else if (!report.sample && job.preview.loudness) {
        std::string problem;
        report.replayGain = album_.addTrack(wav, &problem);
        measured_ = measured_ || report.replayGain.has_value();
        if (!report.replayGain) {
            report.levelProblem = problem;
            albumComplete_ = false;
        }
    }
    if (report.sample && job.preview.reel && reelProblem_.empty()) {
        if (!reel_) {
            reel_.emplace(job.reelBasePath + ".wav");
        }
        std::string problem;
        if (reel_->add(wav, job.trackIndex + 1, &problem, job.text.title, job.text.artist)) {
            report.inReel = true;
        } else {
            reelProblem_ = problem;
            reel_.reset();
        }
    }
}

bool PreviewMaker::hasRunStep(const TrackJob& job) const {
    return (isSample(job) && job.preview.reel) || measured_;
}

RunPreviews PreviewMaker::finishPreviews(const TrackJob& job, bool stopped,
                                         ProgressCallback progress, void* userData) {
    RunPreviews run;
    // An album's values are those of all of its tracks: none when one was
    // not ripped or could not be measured.
    if (measured_ && !stopped && albumComplete_) {
        run.album = album_.album();
    }
    if (!isSample(job) || !job.preview.reel) {
        return run;
    }
    ReelOutcome& reel = run.reel.emplace();
    if (stopped) {
        reel.result = ReelOutcome::Result::Cancelled;
    } else if (!reelProblem_.empty()) {
        reel.result = ReelOutcome::Result::Failed;
        reel.detail = reelProblem_;
    } else if (!reel_ || reel_->clips().empty()) {
        reel.result = ReelOutcome::Result::NoClips;
    } else if (std::string problem; !reel_->finish(&problem)) {
        reel.result = ReelOutcome::Result::Failed;
        reel.detail = problem;
    } else {
        const EncodeParams params =
            encodeParamsOf(job, job.reelBasePath, reelTags(job), progress, userData);
        reel = encodeReel(encoder_, params, reel_->clips(), reel_->pairs());
    }
    // An unfinished reel's staged file goes with it.
    reel_.reset();
    return run;
}

std::vector<std::string> PreviewMaker::filesOfTheRun(const std::vector<TrackJob>& jobs) const {
    std::vector<std::string> paths;
    // The reel's WAV takes its final name before it is encoded, with or
    // without --keep-wav.
    if (!jobs.empty() && isSample(jobs.front()) && jobs.front().preview.reel) {
        for (const char* extension : {".wav", ".mp3", ".cue"}) {
            paths.push_back(jobs.front().reelBasePath + extension);
        }
    }
    return paths;
}

bool PreviewMaker::prepareTrack(CdDrive& drive, const TrackJob& job, RipParams& params,
                                ProgressCallback goOn, void* userData, std::any& prepared) {
    PreviewReport report;
    const bool goesOn = prepare(drive, job, params, report, goOn, userData);
    prepared = std::move(report);
    return goesOn;
}

std::any PreviewMaker::finishTrack(const TrackJob& job, RipOutcome& rip, std::any prepared) {
    // A track that was never prepared (a data track) gets an empty report.
    const PreviewReport* given = std::any_cast<PreviewReport>(&prepared);
    PreviewReport report = given != nullptr ? *given : PreviewReport();
    finishTrack(job, rip, report);
    return report;
}

bool PreviewMaker::finishesAside(const TrackJob& first) const {
    return first.preview.loudness ||
           (isSample(first) && (first.preview.reel || first.preview.autoStart));
}

TrackAftercare::RunStep PreviewMaker::runStep(const TrackJob& first) const {
    if (!hasRunStep(first)) {
        return RunStep::None;
    }
    return first.preview.reel ? RunStep::Announced : RunStep::Quiet;
}

std::any PreviewMaker::finishRun(const TrackJob& first, bool stopped, ProgressCallback progress,
                                 void* userData) {
    return finishPreviews(first, stopped, progress, userData);
}

}  // namespace tonvale::previews
