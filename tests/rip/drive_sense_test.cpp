// What a failed drive command's sense says of the disc.
#include "platform/cdrom/drive_sense.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>

namespace {

// Fixed-format sense data with `key`, `asc` and `ascq`.
std::array<uint8_t, 18> sense(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t response = 0x70) {
    // Zero-filled, so every byte not set here reads as 0, including the flags next to the sense
    // key and the information field.
    std::array<uint8_t, 18> bytes{};
    // Response code: 0x70 is current and 0x71 deferred fixed format, and 0x72 is descriptor
    // format. 0xF0 is 0x70 with the valid bit set.
    bytes[0] = response;
    bytes[2] = key;
    // Additional sense length: the 8 header bytes plus 10 make the 18-byte fixed-format block.
    bytes[7] = 10;
    // ASC and ASCQ sit at bytes 12 and 13, so a length of 12 leaves them out.
    bytes[12] = asc;
    bytes[13] = ascq;
    return bytes;
}

TEST(DriveSense, TellsNoDiscAndAChangedDiscFromAnUnreadableFrame) {
    struct Case {
        const char* name;
        std::array<uint8_t, 18> bytes;
        size_t length;
        // The errno of the failed call; when there is no usable sense, it alone can name the
        // failure, as ENOMEDIUM does below.
        int systemError;
        ReadFailure expected;
    } cases[] = {
        {"medium error", sense(0x3, 0x11, 0x05), 18, EIO, ReadFailure::Unreadable},
        {"no disc", sense(0x2, 0x3A, 0x00), 18, EIO, ReadFailure::NoDisc},
        {"tray open", sense(0x2, 0x3A, 0x02), 18, EIO, ReadFailure::NoDisc},
        {"becoming ready", sense(0x2, 0x04, 0x01), 18, EIO, ReadFailure::NoDisc},
        {"medium may have changed", sense(0x6, 0x28, 0x00), 18, EIO, ReadFailure::MediumChanged},
        {"removal told as attention", sense(0x6, 0x3A, 0x00), 18, EIO, ReadFailure::NoDisc},
        {"deferred error format", sense(0x2, 0x3A, 0x00, 0x71), 18, EIO, ReadFailure::NoDisc},
        {"valid bit set", sense(0x6, 0x28, 0x00, 0xF0), 18, EIO, ReadFailure::MediumChanged},
        {"past the lead-out", sense(0x5, 0x21, 0x00), 18, EIO, ReadFailure::Unreadable},
        {"power-on attention", sense(0x6, 0x29, 0x00), 18, EIO, ReadFailure::Unreadable},
        {"sense too short for its ASC", sense(0x2, 0x3A, 0x00), 12, EIO, ReadFailure::Unreadable},
        {"no sense, no error", sense(0x2, 0x3A, 0x00), 0, 0, ReadFailure::Unreadable},
        {"descriptor format is not read", sense(0x2, 0x3A, 0x00, 0x72), 18, 0,
         ReadFailure::Unreadable},
        {"no sense, the kernel says no medium", {}, 0, ENOMEDIUM, ReadFailure::NoDisc},
        {"medium error wins over a stale errno", sense(0x3, 0x11, 0x05), 18, 0,
         ReadFailure::Unreadable},
    };
    for (const Case& c : cases) {
        // Each case passes only its stated length, so the bytes past it must not affect the
        // result.
        EXPECT_EQ(classifyReadFailure(c.bytes.data(), c.length, c.systemError), c.expected)
            << c.name;
    }
    // A null sense pointer is never read, whatever length comes with it.
    EXPECT_EQ(classifyReadFailure(nullptr, 18, 0), ReadFailure::Unreadable);
}

}  // namespace
