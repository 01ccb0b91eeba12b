// Which drive a handle reads from, as the drive answers INQUIRY: vendor,
// model and firmware revision. Disc images have none.
#pragma once

#include <string>

#include "cdrom.h"

struct DriveIdentity {
    std::string vendor;
    std::string model;
    std::string revision;

    bool empty() const { return vendor.empty() && model.empty() && revision.empty(); }
    // "VENDOR MODEL (revision REV)", the parts the drive gave; empty for none.
    std::string describe() const;
    // Vendor and model, which drives of one make share: "VENDOR MODEL".
    std::string modelName() const;
    // The model name as a settings file's key: the characters that would end
    // or comment out an INI key ("=", ";", "#", "[", "]") become "_".
    std::string modelKey() const;
    bool operator==(const DriveIdentity&) const = default;
};

// An INQUIRY text field as a person reads it: the space (or NUL) padding the
// fixed-width field ends with, and any it starts with, taken off; bytes that
// are not printable ASCII become '?'.
std::string trimInquiryField(const char* field, size_t size);

// The identity of the drive open under `handle`; empty for a disc image, a
// drive that does not answer, and a handle that is not open.
DriveIdentity driveIdentityOf(HCDROM handle);
