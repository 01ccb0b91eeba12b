// What a failed drive command says about the disc: a frame that cannot be
// read, no disc (or none that is ready), or a disc that may have been
// changed. Told from the command's sense bytes (key, ASC) and the errno the
// system call left.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ReadFailure {
    Unreadable,     // the disc is there; these frames could not be read
    NoDisc,         // no disc, the tray open, or the drive not ready
    MediumChanged,  // the drive says the disc may have changed since it was read
};

// `sense` holds `length` bytes of fixed-format sense data (none when 0);
// `systemError` is the errno of the failed call (0 when none).
ReadFailure classifyReadFailure(const uint8_t* sense, size_t length, int systemError);
