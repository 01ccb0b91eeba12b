/*
 * Computes ReplayGain values for whole tracks and for an album, formats them as tag text and
 * writes them into a run's encoded MP3s. ReplayGainAlbum measures each ripped WAV as it arrives
 * and keeps its meter, so the album loudness is integrated over every track together.
 * replayGainTagJobs reads each track's values from its preview report and the album's from the
 * run's report. writeReplayGainTags then applies each job through a staged copy of the file.
 */
#include "replay_gain.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/staged_file.h"
#include "wav_loudness.h"

using namespace tonvale::pipeline;
using namespace tonvale::encode;
using namespace tonvale::common;

namespace tonvale::previews {

ReplayGainValues replayGainValues(double loudness, double peak) {
    ReplayGainValues values;
    values.loudness = loudness;
    // Gain is the distance to -18 LUFS: a track at -14.79 LUFS gets -3.21 dB, and one at -20 gets
    // +2. A non-finite loudness gets 0 dB.
    values.gain = std::isfinite(loudness) ? kReplayGainReference - loudness : 0;
    values.peak = peak;
    return values;
}

std::string replayGainText(double gain) {
    char text[32];
    // The '+' flag forces a sign, so 0.5 prints "+0.50 dB".
    std::snprintf(text, sizeof text, "%+.2f dB", gain);
    return text;
}

std::string replayPeakText(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

ReplayGainTexts replayGainTexts(const ReplayGainValues& track,
                                const std::optional<ReplayGainValues>& album) {
    ReplayGainTexts texts;
    texts.trackGain = replayGainText(track.gain);
    texts.trackPeak = replayPeakText(track.peak);
    if (album) {
        texts.albumGain = replayGainText(album->gain);
        texts.albumPeak = replayPeakText(album->peak);
    }
    return texts;
}

void addReplayGain(Id3Tags& tags, const ReplayGainValues& track,
                   const std::optional<ReplayGainValues>& album) {
    const ReplayGainTexts texts = replayGainTexts(track, album);
    tags.replayGainTrackGain = texts.trackGain;
    tags.replayGainTrackPeak = texts.trackPeak;
    // All four fields are assigned, so without album values the album fields become empty strings,
    // replacing whatever the tags held.
    tags.replayGainAlbumGain = texts.albumGain;
    tags.replayGainAlbumPeak = texts.albumPeak;
}

std::vector<ReplayGainTagJob> replayGainTagJobs(const RipRequest& request,
                                                const TrackOutcomes& outcomes) {
    const std::optional<RunPreviews> run = runPreviewsOf(outcomes, request.requestIndex);
    std::vector<ReplayGainTagJob> jobs;
    for (const TrackJob& job : request.jobs) {
        // Outcomes are looked up by each job's own request index, while the album values come from
        // the request's.
        const TrackOutcome outcome = outcomes.of(job.requestIndex, job.trackIndex);
        const std::optional<PreviewReport> preview = previewOf(outcome);
        // A track gets a job only when it has tags, was encoded and has a report carrying track
        // ReplayGain values; any other track is skipped silently.
        if (!job.tags || !outcome.encode ||
            outcome.encode->result != EncodeOutcome::Result::Encoded || !preview ||
            !preview->replayGain) {
            continue;
        }
        ReplayGainTagJob tagJob{job.basePath + ".mp3", *job.tags};
        addReplayGain(tagJob.tags, *preview->replayGain, run ? run->album : std::nullopt);
        jobs.push_back(std::move(tagJob));
    }
    return jobs;
}

namespace {

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies the file at `path` to a staged file of the same name, gives the
// copy `tags` and puts it in the file's place.
bool retag(const std::string& path, const Id3Tags& tags, std::string* problem) {
    std::FILE* original = std::fopen(path.c_str(), "rb");
    if (original == nullptr) {
        *problem = std::strerror(errno);
        return false;
    }
    StagedFile copy(path);
    bool copied = copy.create();
    std::vector<char> block(1 << 16);
    while (copied) {
        const size_t got = std::fread(block.data(), 1, block.size(), original);
        if (got == 0) {
            copied = std::ferror(original) == 0;
            break;
        }
        copied = std::fwrite(block.data(), 1, got, copy.file()) == got;
    }
    // errno is saved before fclose can change it, so the reason given belongs to the failed read
    // or write.
    const int error = errno;
    std::fclose(original);
    // The copy is closed before tagging so that the tag writer sees the whole file. Nothing before
    // commit writes to `path`.
    if (!copied || !copy.close()) {
        *problem = copy.problem().empty() ? std::strerror(error) : copy.problem();
        return false;
    }
    if (!writeId3Tags(copy.temporaryPath(), tags, problem)) {
        return false;
    }
    if (!copy.commit()) {
        *problem = copy.problem();
        return false;
    }
    return true;
}

}  // namespace

ReplayGainTagging writeReplayGainTags(const std::vector<ReplayGainTagJob>& jobs) {
    ReplayGainTagging result;
    // A failed file does not stop the rest; each failure is reported under its file name alone.
    for (const ReplayGainTagJob& job : jobs) {
        std::string problem;
        if (retag(job.mp3Path, job.tags, &problem)) {
            ++result.written;
        } else {
            result.problems.push_back(fileNameOf(job.mp3Path) + ": " + problem);
        }
    }
    return result;
}

std::optional<ReplayGainValues> ReplayGainAlbum::addTrack(const std::string& wavPath,
                                                          std::string* problem) {
    // Compact: an album's meters stay open together until its end.
    LoudnessMeter meter(LoudnessMeter::kIntegrated | LoudnessMeter::kSamplePeak |
                        LoudnessMeter::kCompact);
    // A track that cannot be measured adds nothing: neither its meter nor its peak counts toward
    // the album.
    if (!measureWavFile(wavPath, meter, problem)) {
        return std::nullopt;
    }
    const ReplayGainValues values = replayGainValues(meter.integrated(), meter.samplePeak());
    peak_ = std::max(peak_, values.peak);
    // The meter itself is kept, not just its result, because the album loudness is integrated over
    // all tracks' measurements at once rather than averaged from their loudnesses.
    meters_.push_back(std::move(meter));
    return values;
}

std::optional<ReplayGainValues> ReplayGainAlbum::album() const {
    if (meters_.empty()) {
        return std::nullopt;
    }
    std::vector<const LoudnessMeter*> meters;
    for (const LoudnessMeter& meter : meters_) {
        meters.push_back(&meter);
    }
    // The album peak is the highest track peak added; peak_ starts at 0 and is only ever raised.
    return replayGainValues(LoudnessMeter::integratedOf(meters), peak_);
}

}  // namespace tonvale::previews
