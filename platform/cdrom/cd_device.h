// What the six CD-access calls need of a device, whatever is behind it: a
// drive or disc image read through libcdio, or a sheet image of our own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc_text.h"
#include "drive_identity.h"
#include "drive_sense.h"

struct DeviceTrack {
    uint8_t number = 0;
    uint8_t control = 0;  // the low nibble of the ADR/control byte; 4 = data
    uint32_t start = 0;   // INDEX 01, as a logical sector number
};

class CdDevice {
  public:
    virtual ~CdDevice() = default;

    // The tracks in order and the lead-out; false when there is no table of
    // contents to be had.
    virtual bool tableOfContents(std::vector<DeviceTrack>* tracks, uint32_t* leadOut) = 0;

    // The lead-out alone, asked before every read; false when unknown.
    virtual bool leadOut(uint32_t* frames) = 0;

    // Reads `count` whole frames from `first`, 2352 bytes each, into `out`.
    // The range is already checked to end at or before the lead-out. True
    // only when every byte is what the disc holds.
    virtual bool readFrames(uint32_t first, uint32_t count, uint8_t* out) = 0;

    // Why the last readFrames failed: an image has only unreadable frames; a
    // drive may have lost its disc, or hold another one (NoDisc, and
    // MediumChanged only when the table of contents is no longer the one it
    // opened with).
    virtual ReadFailure lastReadFailure() const { return ReadFailure::Unreadable; }

    // The disc's text, and the notes its opening left; none by default.
    virtual DiscText discText() const { return {}; }
    virtual std::vector<std::string> notes() const { return {}; }
    // The drive's INQUIRY answer; none for an image.
    virtual DriveIdentity driveIdentity() const { return {}; }
};
