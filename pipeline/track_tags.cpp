#include "track_tags.h"

#include <algorithm>
#include <cctype>

#include "common/utf8.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace tonvale::pipeline {

namespace {

constexpr uint32_t kFramesPerSecond = 75;

bool isDigits(const std::string& text, size_t from, size_t count) {
    return text.size() >= from + count &&
           std::all_of(text.begin() + static_cast<long>(from),
                       text.begin() + static_cast<long>(from + count),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "30", or "2.4" for a length that is not whole seconds.
std::string secondsText(uint32_t frames) {
    const uint32_t tenths = (frames * 10 + kFramesPerSecond / 2) / kFramesPerSecond;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += '.';
        text += std::to_string(tenths % 10);
    }
    return text;
}

// The recording of track `trackIndex` in the release the lookup took: the
// release's track at its place on the medium, as the disc's text takes its
// title from; a data track has none.
std::string recordingIdOf(const RipRequest& request, int32_t trackIndex) {
    const auto& toc = request.disc.toc.tracks;
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= toc.size() ||
        toc[static_cast<size_t>(trackIndex)].data) {
        return "";
    }
    const auto& tracks = request.disc.lookup.release.tracks;
    const auto found = std::find_if(tracks.begin(), tracks.end(), [trackIndex](const auto& track) {
        return track.position == trackIndex + 1;
    });
    return found == tracks.end() ? "" : found->recordingId;
}

}  // namespace

DiscText textInUtf8(const DiscText& text) {
    DiscText utf8 = text;
    for (std::string* field :
         {&utf8.title, &utf8.performer, &utf8.songwriter, &utf8.catalog, &utf8.date, &utf8.genre}) {
        *field = utf8OrLatin1(*field);
    }
    for (TrackText& track : utf8.tracks) {
        for (std::string* field :
             {&track.title, &track.performer, &track.songwriter, &track.isrc}) {
            *field = utf8OrLatin1(*field);
        }
    }
    return utf8;
}

TrackNameFields nameFieldsOf(const DiscText& text, size_t trackIndex) {
    const TrackText track = trackIndex < text.tracks.size() ? text.tracks[trackIndex] : TrackText{};
    return {track.title, track.performer.empty() ? text.performer : track.performer, text.title};
}

uint32_t hiddenTrackFrames(const DiscToc& toc) {
    if (toc.tracks.empty() || toc.tracks.front().data) {
        return 0;
    }
    const uint32_t start = std::min(toc.tracks.front().lba, toc.leadOut);
    return start > kLeadInFrames ? start - kLeadInFrames : 0;
}

uint32_t trackFrames(const DiscToc& toc, int32_t trackIndex) {
    if (trackIndex == kHiddenTrackIndex) {
        return hiddenTrackFrames(toc);
    }
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= toc.tracks.size()) {
        return 0;
    }
    const size_t index = static_cast<size_t>(trackIndex);
    const uint32_t start = toc.tracks[index].lba;
    uint32_t end = index + 1 < toc.tracks.size() ? toc.tracks[index + 1].lba : toc.leadOut;
    end = std::min(end, toc.leadOut);
    return end > start ? end - start : 0;
}

std::string previewComment(int32_t sampleSecs, int32_t fadeSecs, uint32_t trackFrames) {
    // As the extraction cuts and fades: the sample ends after sampleSecs or
    // with the track, the fade runs over its last fadeSecs seconds (none when
    // longer than the sample) and is cut off with the track.
    const uint32_t sampleFrames = static_cast<uint32_t>(std::max(sampleSecs, 0)) * kFramesPerSecond;
    const uint32_t length = trackFrames == 0 ? sampleFrames : std::min(sampleFrames, trackFrames);
    uint32_t faded = 0;
    if (fadeSecs > 0 && fadeSecs <= sampleSecs) {
        const uint32_t fadeStart = static_cast<uint32_t>(sampleSecs - fadeSecs) * kFramesPerSecond;
        faded = length > fadeStart ? length - fadeStart : 0;
    }
    return secondsText(length) + "-second preview" +
           (faded == 0 ? ", no fade-out" : " with a " + secondsText(faded) + "-second fade-out");
}

std::string id3Date(const std::string& date) {
    const bool year = isDigits(date, 0, 4);
    const bool month = year && date.size() >= 7 && date[4] == '-' && isDigits(date, 5, 2);
    const bool day = month && date.size() == 10 && date[7] == '-' && isDigits(date, 8, 2);
    if (day || (month && date.size() == 7) || (year && date.size() == 4)) {
        return date;
    }
    return year ? date.substr(0, 4) : "";
}

Id3Tags tagsForTrack(const RipRequest& request, int32_t trackIndex) {
    const DiscText& text = request.disc.text;
    // The disc's text has no track 0: the hidden track takes only the disc's.
    const size_t index = trackIndex == kHiddenTrackIndex
                             ? kNoTrackText
                             : static_cast<size_t>(std::max(trackIndex, 0));
    const TrackText track = index < text.tracks.size() ? text.tracks[index] : TrackText{};
    const TrackNameFields fields = nameFieldsOf(text, index);
    Id3Tags tags;
    tags.title = fields.title;
    tags.artist = fields.artist;
    tags.album = fields.album;
    tags.albumArtist = text.performer;
    tags.composer = track.songwriter;
    tags.year = id3Date(text.date);
    tags.genre = text.genre;
    tags.isrc = track.isrc;
    tags.barcode = text.catalog;
    tags.musicBrainzDiscId = request.disc.musicBrainzId;
    // The release is the whole disc's, the hidden track's too; the
    // recording is the track's own.
    tags.musicBrainzReleaseId = request.disc.lookup.release.id;
    tags.musicBrainzRecordingId = recordingIdOf(request, trackIndex);
    tags.frontCover = request.disc.lookup.cover;
    tags.trackNumber = trackIndex + 1;
    tags.trackCount = request.disc.toc.audioTrackCount();
    if (!request.fullTrack && request.sampleSecs >= 0) {
        tags.comment = previewComment(request.sampleSecs, request.fadeSecs,
                                      trackFrames(request.disc.toc, trackIndex));
    }
    return tags;
}

}  // namespace tonvale::pipeline
