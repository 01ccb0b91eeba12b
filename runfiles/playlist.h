// The playlist of a run: "<prefix>.m3u8" beside the files, an extended M3U
// in UTF-8 that lists, in track order, the MP3 files encoded in the run by
// their names relative to it, each with its length in seconds (rounded up) and
// "artist - title" (or the title, or else the file name).
#pragma once

#include <string>
#include <vector>

#include "pipeline/track_job.h"
#include "pipeline/track_outcomes.h"

namespace tonvale::runfiles {

struct PlaylistEntry {
    std::string fileName;  // beside the playlist
    int seconds = 0;
    std::string display;  // what #EXTINF shows
};

// The tracks of `request` encoded in its run, in track order.
std::vector<PlaylistEntry> gatherPlaylist(const tonvale::pipeline::RipRequest& request,
                                          const tonvale::pipeline::TrackOutcomes& outcomes);

std::string formatPlaylist(const std::vector<PlaylistEntry>& entries);

// "<base path>.m3u8": the prefix's own name in the output folder.
std::string playlistPath(const tonvale::pipeline::RipRequest& request);

}  // namespace tonvale::runfiles
