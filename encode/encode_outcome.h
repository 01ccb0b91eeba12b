// What became of one track's encode: encoded, failed and why, or cancelled.
#pragma once

#include <string>

namespace tonvale::encode {

struct EncodeOutcome {
    enum class Result { Encoded, Failed, Cancelled };
    enum class Failure { None, SettingsRefused, ReadError, WriteError, LibraryError, TagError };

    Result result = Result::Failed;
    Failure failure = Failure::LibraryError;
    std::string detail;  // the system's own words for a failure

    // "encoded", "cancelled", "failed: read error (Input/output error)"
    std::string describe() const;
};

}  // namespace tonvale::encode
