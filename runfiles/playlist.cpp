#include "playlist.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "pipeline/track_tags.h"
#include "previews/preview_report.h"

using namespace tonvale::previews;
using namespace tonvale::pipeline;
using namespace tonvale::encode;

namespace tonvale::runfiles {

namespace {

constexpr uint32_t kFramesPerSecond = 75;

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the MP3 of the track holds, in seconds rounded up, so that a track
// shorter than a second does not claim none: the whole track, or the sample
// cut from it. -1, as M3U has it, when the length is not known.
int lengthInSeconds(const RipRequest& request, const TrackJob& job, const TrackOutcome& outcome) {
    uint64_t frames = trackFrames(request.disc.toc, job.trackIndex);
    if (!job.fullTrack && job.sampleSecs >= 0) {
        uint64_t sample = static_cast<uint64_t>(job.sampleSecs) * kFramesPerSecond;
        // A sample that starts later in its track ends with the track.
        const std::optional<PreviewReport> preview = previewOf(outcome);
        if (preview && preview->sample) {
            sample = std::min(sample, static_cast<uint64_t>(
                                          std::llround(preview->lengthSecs * kFramesPerSecond)));
        }
        frames = frames == 0 ? sample : std::min(frames, sample);
    }
    if (frames == 0) {
        return -1;
    }
    return static_cast<int>((frames + kFramesPerSecond - 1) / kFramesPerSecond);
}

}  // namespace

std::vector<PlaylistEntry> gatherPlaylist(const RipRequest& request,
                                          const TrackOutcomes& outcomes) {
    std::vector<PlaylistEntry> entries;
    for (const TrackJob& job : request.jobs) {
        const TrackOutcome outcome = outcomes.of(job.requestIndex, job.trackIndex);
        const auto& encode = outcome.encode;
        if (!encode || encode->result != EncodeOutcome::Result::Encoded) {
            continue;
        }
        PlaylistEntry entry;
        entry.fileName = fileNameOf(job.basePath) + ".mp3";
        entry.seconds = lengthInSeconds(request, job, outcome);
        const TrackNameFields text =
            nameFieldsOf(request.disc.text,
                         job.trackIndex < 0 ? kNoTrackText : static_cast<size_t>(job.trackIndex));
        if (text.title.empty()) {
            entry.display = entry.fileName;
        } else {
            entry.display = text.artist.empty() ? text.title : text.artist + " - " + text.title;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string formatPlaylist(const std::vector<PlaylistEntry>& entries) {
    const auto oneLine = [](std::string text) {
        for (char& c : text) {
            if (c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        return text;
    };
    std::string text = "#EXTM3U\n";
    for (const PlaylistEntry& entry : entries) {
        text += "#EXTINF:" + std::to_string(entry.seconds) + "," + oneLine(entry.display) + "\n";
        // A line that starts with "#" is a comment to a player.
        text += (entry.fileName.starts_with('#') ? "./" : "") + entry.fileName + "\n";
    }
    return text;
}

std::string playlistPath(const RipRequest& request) {
    return request.playlistPath();
}

}  // namespace tonvale::runfiles
