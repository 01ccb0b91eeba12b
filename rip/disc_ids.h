// The identifiers the online databases know a disc by, from its table of
// contents: the freedb (CDDB1) ID, the AccurateRip ids and the name of the
// AccurateRip response file, and the MusicBrainz disc ID.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "checksums.h"

namespace tonvale::rip {

class CdDrive;

// Frames before LBA 0 of a disc's first track (the lead-in's two seconds):
// a track at LSN n lies at LBA n + 150.
constexpr uint32_t kLeadInFrames = 150;
// Between the sessions of a disc with a second session: the lead-out and
// lead-in that end the first session and start the second.
constexpr uint32_t kSessionGapFrames = 11400;

struct TocTrack {
    uint32_t lba = 0;  // with the lead-in: the first track of a disc is usually at 150
    bool data = false;
};

struct DiscToc {
    int firstTrackNumber = 1;
    std::vector<TocTrack> tracks;
    uint32_t leadOut = 0;  // LBA of the disc's lead-out (after every session)

    // From LSNs, the form the drive reports: each is moved by the lead-in.
    static DiscToc fromLsns(const std::vector<uint32_t>& lsns, const std::vector<bool>& data,
                            uint32_t leadOutLsn, int firstTrackNumber = 1);

    int audioTrackCount() const;
    // Audio tracks followed by data tracks only: an enhanced CD, whose data
    // lies in a second session.
    bool isEnhanced() const;
    // Where the audio of the audio session ends: the lead-out, or for an
    // enhanced CD the first data track's start less the gap between sessions.
    uint32_t audioLeadOut() const;
    // The place of track `index` (0-based, in `tracks`) among the audio
    // tracks, for the AccurateRip checksums; Middle for a data track.
    TrackPlace accurateRipPlace(int index) const;
    // Whether the tracks ascend from the lead-in and end before the lead-out.
    bool isValid(std::string* error = nullptr) const;
};

// The table of contents of the open drive's disc.
DiscToc discTocOf(const CdDrive& drive);

// Over every track, data included, up to the disc's lead-out.
uint32_t freedbId(const DiscToc& toc);

struct AccurateRipIds {
    int audioTracks = 0;
    uint32_t id1 = 0;
    uint32_t id2 = 0;
    uint32_t freedb = 0;

    // "dBAR-010-00164419-00b9f6e2-9e11600b.bin"
    std::string fileName() const;
    bool operator==(const AccurateRipIds&) const = default;
};

// Over the audio tracks only, with the disc's true lead-out; the freedb ID
// is the whole disc's.
AccurateRipIds accurateRipIds(const DiscToc& toc);

// The MusicBrainz disc ID of the first session (libdiscid); empty, with
// `error` saying why, when the library refuses the table.
std::string musicBrainzId(const DiscToc& toc, std::string* error = nullptr);

// Eight lower-case hex digits.
std::string hex8(uint32_t value);

}  // namespace tonvale::rip
