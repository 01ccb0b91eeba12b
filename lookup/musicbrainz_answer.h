// What the MusicBrainz web service says about a disc: its releases, read
// from the JSON of a lookup by disc ID or by table of contents.
#pragma once

#include <string>
#include <vector>

namespace tonvale::lookup {

struct ReleaseTrack {
    int position = 0;  // on its medium, from 1
    std::string title;
    std::string artist;  // the track's own credit, else the release's
    std::string isrc;    // the recording's first ISRC
    std::string recordingId;
};

struct Release {
    std::string id;  // the release MBID
    std::string title;
    std::string artist;  // the credit's names joined by their join phrases
    std::string date;
    std::string country;
    std::string barcode;
    std::string status;
    // The medium the tracks come from: the one whose discs carry the disc
    // ID, else (an answer by table of contents) the first CD whose track
    // count is the disc's.
    int mediumPosition = 0;
    int mediumCount = 0;
    std::string format;  // the medium's: "CD", "Enhanced CD", ...
    bool carriesDiscId = false;
    std::vector<ReleaseTrack> tracks;
};

// The releases of an answer, in its order, each with the medium taken as
// above; a release with no such medium is left out. False, with `error`
// saying why, for an answer that is not JSON or not of this shape (a field
// of the wrong type is treated as missing, never as a crash).
bool parseMusicBrainzAnswer(const std::string& json, const std::string& discId, int audioTrackCount,
                            std::vector<Release>* releases, std::string* error = nullptr);

// A release MBID as MusicBrainz writes it: 36 characters, lower-case hex in
// groups of 8-4-4-4-12.
bool isMbid(const std::string& text);

}  // namespace tonvale::lookup
