// What a disc says about itself besides its audio: the CD-Text and the
// codes a cue sheet or .toc carries, kept for tagging the files ripped from
// it; and the notes an image's opening left for the user.
#pragma once

#include <string>
#include <vector>

#include "cdrom.h"

struct TrackText {
    std::string title;
    std::string performer;
    std::string songwriter;
    std::string isrc;
};

// A field the disc does not give stays empty.
struct DiscText {
    std::string title;
    std::string performer;  // the album artist
    std::string songwriter;
    std::string catalog;  // UPC/EAN
    std::string date;
    std::string genre;
    std::vector<TrackText> tracks;  // one per track, in the table of contents' order
};

// The text of the disc open under `handle`: a sheet image's (cue sheets and
// .toc files), or the CD-Text of a drive's disc or an NRG image as libcdio
// reads it. Empty for a disc without text and a handle that is not open.
DiscText discTextOf(HCDROM handle);

// What opening the image under `handle` found worth telling but not worth
// refusing it for, such as a file found under another letter case than its
// sheet writes; empty for drives and a handle that is not open.
std::vector<std::string> imageNotesOf(HCDROM handle);
