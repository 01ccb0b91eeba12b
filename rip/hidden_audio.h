// Audio hidden before a disc's first track: the frames from the disc's
// start to track 1's start. A disc may keep a song there that a player only
// reaches by rewinding from track 1; most discs keep silence there, or
// nothing at all.
#pragma once

#include <cstdint>

#include "cd_drive.h"

namespace tonvale::rip {

enum class HiddenAudio {
    None,        // track 1 starts at the disc's first frame, or is data
    Silence,     // every sample before track 1 is 0
    Audio,       // some sample is not
    Unreadable,  // a read failed before a sample other than 0 was found
};

// What the `frames` frames from the disc's first frame hold, as a rip with
// a read offset of `readOffset` samples would take them: the samples
// [readOffset, frames * 588 + readOffset) of the disc, those outside
// [0, discEnd) counted as silence and never asked of the drive. Reads stop
// at the first sample that is not 0.
HiddenAudio scanHiddenAudio(const CdromApi& api, HCDROM handle, uint32_t frames, int32_t readOffset,
                            uint32_t discEnd = kUnknownDiscEnd);

}  // namespace tonvale::rip
