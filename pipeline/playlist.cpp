/*
 * Builds an extended M3U playlist of the tracks whose encode succeeded, in request order:
 * gatherPlaylist collects each entry's file name, rounded length and display text from the disc
 * text, formatPlaylist writes them out, and playlistPath names the file beside the request's base
 * path.
 */
#include "playlist.h"

#include <algorithm>

#include "track_tags.h"

namespace {

constexpr uint32_t kFramesPerSecond = 75;

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What the MP3 of the track holds, to the nearest second: the whole track,
// or the sample cut from it.
int lengthInSeconds(const RipRequest& request, const TrackJob& job) {
    // When a sample is cut, a track length of 0 is treated as unknown and the sample's length is
    // used instead.
    uint32_t frames = trackFrames(request.disc.toc, static_cast<size_t>(job.trackIndex));
    if (!job.fullTrack && job.sampleSecs >= 0) {
        const uint32_t sample = static_cast<uint32_t>(job.sampleSecs) * kFramesPerSecond;
        frames = frames == 0 ? sample : std::min(frames, sample);
    }
    // Rounds to the nearest second: 1000 frames gives (1000 + 37) / 75 = 13.
    return static_cast<int>((frames + kFramesPerSecond / 2) / kFramesPerSecond);
}

}  // namespace

std::vector<PlaylistEntry> gatherPlaylist(const RipRequest& request,
                                          const TrackOutcomes& outcomes) {
    std::vector<PlaylistEntry> entries;
    for (const TrackJob& job : request.jobs) {
        const auto& encode = outcomes.of(job.requestIndex, job.trackIndex).encode;
        if (!encode || encode->result != EncodeOutcome::Result::Encoded) {
            continue;
        }
        PlaylistEntry entry;
        entry.fileName = fileNameOf(job.basePath) + ".mp3";
        entry.seconds = lengthInSeconds(request, job);
        const TrackNameFields text =
            nameFieldsOf(request.disc.text, static_cast<size_t>(job.trackIndex));
        // Without a title the file name is shown; an artist is put in front only when present, as
        // "Artist - Title".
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
    // A line break in a title would end the #EXTINF line early, so each one becomes a space.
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
    return request.basePath + ".m3u8";
}
