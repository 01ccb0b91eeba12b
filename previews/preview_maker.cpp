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
#include "sample_cut.h"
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

// The sample's place and fades, as applied, in its report.
void tellWindow(const SampleWindow& window, PreviewReport& report) {
    report.startFrame = window.skipFrames;
    report.lengthSecs = window.lengthSecs;
    report.fadeInSecs = window.fadeInSecs;
    report.fadeOutSecs = window.fadeOutSecs;
}

// The parts of `stretches` (frames from the track's start) that lie in
// [first, end), counted from `first`.
std::vector<UnreadableStretch> stretchesWithin(const std::vector<UnreadableStretch>& stretches,
                                               uint32_t first, uint32_t end) {
    std::vector<UnreadableStretch> within;
    for (const UnreadableStretch& stretch : stretches) {
        const uint64_t from = std::max<uint64_t>(stretch.firstFrame, first);
        const uint64_t to =
            std::min<uint64_t>(uint64_t{stretch.firstFrame} + stretch.frameCount, end);
        if (from < to) {
            within.push_back(
                {static_cast<uint32_t>(from - first), static_cast<uint32_t>(to - from)});
        }
    }
    return within;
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

void PreviewMaker::prepare(CdDrive& drive, const TrackJob& job, RipParams& params,
                           PreparedTrack& prepared) {
    PreviewReport& report = prepared.report;
    report = PreviewReport();
    uint32_t first = 0;
    uint32_t frames = 0;
    if (!isSample(job) || !drive.trackExtent(job.trackIndex, &first, &frames)) {
        return;
    }
    report.sample = true;
    report.autoStart = job.preview.autoStart;
    prepared.trackFrames = frames;
    params.fadeInSecs = job.preview.fadeInSecs;
    if (job.preview.autoStart) {
        const uint32_t half = frames / 2;
        if (half >= kStretchFrames) {
            // Read plainly as the track's start, unfaded, in whole seconds;
            // the sample's own window is laid over it when it is cut.
            const uint32_t span = autoStartSpanFrames(half, job.sampleSecs, frames);
            params.sampleStartFrame = 0;
            params.fadeInSecs = 0;
            params.fadeSecs = -1;
            params.sampleSecs =
                static_cast<int32_t>((span + kCdFramesPerSecond - 1) / kCdFramesPerSecond);
            prepared.cutFromSpan = true;
            return;
        }
        report.startNote = "the track is too short to choose a start";
        params.sampleStartFrame = 0;
    } else {
        const uint64_t start = uint64_t(job.preview.startSecs) * kCdFramesPerSecond;
        params.sampleStartFrame =
            static_cast<uint32_t>(std::min<uint64_t>(start, std::numeric_limits<uint32_t>::max()));
    }
    tellWindow(planSampleWindow(params, frames), report);
}

bool PreviewMaker::chooseStartAndCut(const TrackJob& job, uint32_t trackFrames, RipOutcome& rip,
                                     PreviewReport& report) {
    const std::string wav = job.basePath + ".wav";
    {
        WavAudioReader reader;
        std::optional<LoudestStretch> loudest;
        if (reader.open(wav)) {
            loudest = findLoudestStretch(reader, trackFrames / 2);
        }
        if (!reader.problem().empty()) {
            report.startNote = "the first half could not be measured: " + reader.problem();
        } else if (!loudest) {
            report.startNote = "the first half is silent";
        } else {
            report.startFrame = loudest->startFrame;
            report.stretchLoudness = loudest->loudness;
        }
    }
    RipParams sample;
    sample.useSample = 1;
    sample.sampleSecs = job.sampleSecs;
    sample.fadeSecs = job.fadeSecs;
    sample.fadeInSecs = job.preview.fadeInSecs;
    sample.sampleStartFrame = report.startFrame;
    const SampleWindow window = planSampleWindow(sample, trackFrames);
    tellWindow(window, report);
    uint32_t crc32 = 0;
    std::string problem;
    if (!cutSample(wav, wav, window, job.sampleSecs, job.fadeSecs, &crc32, &problem)) {
        // What was read is no sample: it goes, and the rip says why.
        rip.result = RipOutcome::Result::Failed;
        rip.failure = RipOutcome::Failure::WriteError;
        rip.detail = problem;
        std::remove(wav.c_str());
        return false;
    }
    if (rip.checksums) {
        rip.checksums->crc32 = crc32;
    }
    // What the reads said of frames outside the sample is not the sample's.
    const uint32_t end = window.skipFrames + window.readFrames;
    rip.unreadable = stretchesWithin(rip.unreadable, window.skipFrames, end);
    if (rip.verify) {
        rip.verify->differing = stretchesWithin(rip.verify->differing, window.skipFrames, end);
    }
    if (rip.result == RipOutcome::Result::WithUnreadableStretches ||
        rip.result == RipOutcome::Result::ReadsDiffer) {
        rip.result = rip.verify && !rip.verify->agreed() ? RipOutcome::Result::ReadsDiffer
                     : !rip.unreadable.empty() ? RipOutcome::Result::WithUnreadableStretches
                                               : RipOutcome::Result::Whole;
    }
    return true;
}

void PreviewMaker::finishTrack(const TrackJob& job, RipOutcome& rip, PreparedTrack& prepared) {
    if (prepared.cutFromSpan && rip.wroteFile() &&
        !chooseStartAndCut(job, prepared.trackFrames, rip, prepared.report)) {
        albumComplete_ = false;
        return;
    }
    finishTrack(job, rip, prepared.report);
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
        // The tracks' encodes may still run: the reel's is shared among as
        // many threads as they have, so that it is not left to one at the end.
        reel = encodeReel(encoder_, params, reel_->clips(), reel_->pairs(), job.encoders);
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
                                ProgressCallback, void*, std::any& prepared) {
    PreparedTrack track;
    prepare(drive, job, params, track);
    prepared = std::move(track);
    return true;
}

std::any PreviewMaker::finishTrack(const TrackJob& job, RipOutcome& rip, std::any prepared) {
    // A track that was never prepared (a data track) gets an empty report.
    PreparedTrack* given = std::any_cast<PreparedTrack>(&prepared);
    PreparedTrack track = given != nullptr ? std::move(*given) : PreparedTrack();
    finishTrack(job, rip, track);
    return track.report;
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
