/*
 * Builds the rip log's preview lines by appending text to a string: the run's settings, each
 * track's sample and loudness results, and a closing Previews section with the reel, album
 * ReplayGain and tagging outcome. Each appender returns without writing when there is nothing to
 * report. Small local formatters render seconds, decibel values and file names the same way across
 * all of them.
 */
#include "preview_log.h"

#include <cmath>
#include <cstdio>

#include "clip_level.h"
#include "clip_start.h"
#include "replay_gain.h"
#include "rip/rip_outcome.h"

using namespace tonvale::pipeline;
using namespace tonvale::rip;
using namespace tonvale::common;

namespace tonvale::previews {

namespace {

// "2 s", "1.5 s"
std::string secondsText(double seconds) {
    char text[32];
    // Rounds to milliseconds before %g, so 1.5 prints as "1.5 s" and 2.0 as "2 s", and no long
    // binary fractions reach the log.
    std::snprintf(text, sizeof text, "%g s", std::round(seconds * 1000) / 1000);
    return text;
}

// "-9.8 LUFS", "-inf LUFS" for silence
std::string decibelText(double value, const char* unit, bool sign = false) {
    if (!std::isfinite(value)) {
        // A non-finite value is printed as "-inf" rather than whatever printf would produce for
        // it.
        return std::string("-inf ") + unit;
    }
    char text[32];
    // With sign set, positive values get a plus, as in "+3.2 dB" for gains.
    std::snprintf(text, sizeof text, sign ? "%+.1f %s" : "%.1f %s", value, unit);
    return text;
}

std::string fileNameOf(const std::string& path) {
    // Only '/' counts as a separator; a path without one is returned whole.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replayGainLine(const ReplayGainValues& values) {
    return replayGainText(values.gain) + ", peak " + replayPeakText(values.peak) + " (" +
           decibelText(values.loudness, "LUFS") + ")";
}

}  // namespace

void appendPreviewSettings(std::string& log, const RipRequest& request) {
    const PreviewSettings& preview = request.preview;
    if (preview.isDefault()) {
        return;
    }
    log += "  Sample start: " +
           (preview.autoStart
                ? "auto (the loudest " + std::to_string(kStretchFrames / kCdFramesPerSecond) +
                      " s of each track's first half)"
                : secondsText(preview.startSecs)) +
           "\n";
    log += "  Fade-in: " + secondsText(preview.fadeInSecs) + "\n";
    if (!preview.loudness) {
        log += "  Loudness: off\n";
    } else if (request.fullTrack) {
        log += "  Loudness: ReplayGain 2.0 values for the tags (reference " +
               decibelText(kReplayGainReference, "LUFS") + "), audio unchanged\n";
    } else {
        log += "  Loudness: every sample at " + decibelText(*preview.loudness, "LUFS") +
               ", true peak at most " + decibelText(kTruePeakCeiling, "dBTP") + "\n";
    }
    log +=
        std::string("  Sampler reel: ") +
        (preview.reel ? "yes, 1 s cross-fades, " + fileNameOf(request.sampleReelBasePath()) + ".mp3"
                      : "no") +
        "\n";
}

void appendPreviewOfTrack(std::string& log, const TrackJob& job, const TrackOutcome& outcome) {
    const std::optional<PreviewReport> preview = previewOf(outcome);
    // Also writes nothing when the outcome carries no preview report.
    if (job.preview.isDefault() || !preview) {
        return;
    }
    const PreviewReport& report = *preview;
    if (report.sample) {
        std::string start = frameTime(report.startFrame);
        if (report.autoStart) {
            // An auto start shows the chosen stretch's loudness when one was found; otherwise it
            // shows the startNote giving the reason, such as a silent first half.
            start += report.stretchLoudness ? " (auto: the loudest stretch, " +
                                                  decibelText(*report.stretchLoudness, "LUFS") + ")"
                                            : " (auto: " + report.startNote + ")";
        }
        log += "  Sample: from " + start + ", " + secondsText(report.lengthSecs) + ", fade-in " +
               secondsText(report.fadeInSecs) + ", fade-out " + secondsText(report.fadeOutSecs) +
               "\n";
    }
    if (report.level) {
        const ClipLevel& level = *report.level;
        log += "  Loudness: " + decibelText(level.loudness, "LUFS") + ", true peak " +
               decibelText(level.truePeak, "dBTP") + "; gain " +
               decibelText(level.gain, "dB", true) +
               (level.peakLimited ? " (less than the target asks: the true peak)" : "") + "\n";
    }
    if (report.replayGain) {
        log += "  ReplayGain: " + replayGainLine(*report.replayGain) + "\n";
    }
    if (!report.levelProblem.empty()) {
        log += "  Loudness: not measured (" + report.levelProblem + ")\n";
    }
}

void appendRunPreviews(std::string& log, const std::optional<RunPreviews>& previews) {
    // The heading is written only when a reel, album values or a tagging outcome exists, so the
    // section never appears empty.
    if (!previews || (!previews->reel && !previews->album && !previews->replayGainTags)) {
        return;
    }
    log += "\nPreviews\n";
    if (previews->reel) {
        const ReelOutcome& reel = *previews->reel;
        log += "  Sampler reel: " + reel.describe() + "\n";
        if (!reel.mp3Path.empty()) {
            log += "  Reel MP3: " + fileNameOf(reel.mp3Path) + "\n";
        }
        if (!reel.cuePath.empty()) {
            log += "  Reel cue sheet: " + fileNameOf(reel.cuePath) + "\n";
        }
    }
    if (previews->album) {
        log += "  Album ReplayGain: " + replayGainLine(*previews->album) + "\n";
    }
    if (previews->replayGainTags) {
        const ReplayGainTagging& tags = *previews->replayGainTags;
        log += "  ReplayGain tags: written to " + std::to_string(tags.written) +
               (tags.written == 1 ? " file" : " files");
        for (const std::string& problem : tags.problems) {
            // Each file that could not be tagged follows on the same line, after a semicolon.
            log += "; not to " + problem;
        }
        log += "\n";
    }
}

}  // namespace tonvale::previews
