// What a track is called and tagged with, from its disc's text and table of
// contents. Fields the disc does not give stay empty: nothing is made up.
#pragma once

#include <cstdint>
#include <string>

#include "platform/tags/id3_tags.h"
#include "track_job.h"
#include "track_names.h"

namespace tonvale::pipeline {

// Every field of `text` in UTF-8 (text that is not is read as Latin-1).
DiscText textInUtf8(const DiscText& text);

// The track's text for its file name: its title, its performer or else the
// disc's, the disc's title.
TrackNameFields nameFieldsOf(const DiscText& text, size_t trackIndex);
// A track index no disc text has: nameFieldsOf gives the disc's fields alone.
constexpr size_t kNoTrackText = static_cast<size_t>(-1);

// The frames of track `trackIndex`, from its start to the next track's or
// the lead-out, as the rip reads it; for kHiddenTrackIndex, the frames
// before an audio first track; 0 when the table has no such track.
uint32_t trackFrames(const tonvale::rip::DiscToc& toc, int32_t trackIndex);
// The frames before the first track when it is an audio track, as the
// table of contents has them (0: none).
uint32_t hiddenTrackFrames(const tonvale::rip::DiscToc& toc);

// The tag of track `trackIndex` of the request's disc: its number of the
// audio tracks, text, ISRC, the disc's MusicBrainz ID, and for a sample a
// comment that says what the file holds. The hidden track is number 0 and
// has the disc's text alone. When the disc was looked up: the release's
// MBID and front cover, and the track's recording MBID (none for the hidden
// track and data tracks).
Id3Tags tagsForTrack(const RipRequest& request, int32_t trackIndex);

// "30-second preview with a 5-second fade-out": what a sample of the track
// holds, the track's length (0: unknown) taken into account.
std::string previewComment(int32_t sampleSecs, int32_t fadeSecs, uint32_t trackFrames);

// A disc's date as ID3v2.4 takes it ("1999", "1999-04", "1999-04-01"), or the
// year it begins with; empty when it has neither.
std::string id3Date(const std::string& date);

}  // namespace tonvale::pipeline
