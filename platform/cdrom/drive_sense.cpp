#include "drive_sense.h"

#include <cerrno>

namespace {

constexpr uint8_t kNotReady = 0x2;
constexpr uint8_t kUnitAttention = 0x6;
constexpr uint8_t kMediumNotPresent = 0x3A;
constexpr uint8_t kLogicalUnitNotReady = 0x04;
constexpr uint8_t kMediumMayHaveChanged = 0x28;

}  // namespace

ReadFailure classifyReadFailure(const uint8_t* sense, size_t length, int systemError) {
    // Bytes 2 (key, low nibble) and 12 (ASC) of fixed-format sense data;
    // response codes 0x70/0x71 mark that format.
    if (sense != nullptr && length >= 13 && ((sense[0] & 0x7E) == 0x70)) {
        const uint8_t key = sense[2] & 0x0F;
        const uint8_t asc = sense[12];
        if (key == kNotReady && (asc == kMediumNotPresent || asc == kLogicalUnitNotReady)) {
            return ReadFailure::NoDisc;
        }
        if (key == kUnitAttention && asc == kMediumMayHaveChanged) {
            return ReadFailure::MediumChanged;
        }
        if (key == kUnitAttention && asc == kMediumNotPresent) {
            return ReadFailure::NoDisc;
        }
    }
    // The kernel's own answer when it knows the drive is empty.
    if (systemError == ENOMEDIUM) {
        return ReadFailure::NoDisc;
    }
    return ReadFailure::Unreadable;
}
