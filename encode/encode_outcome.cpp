/*
 * Turns an encode outcome into a short text for the user, such as "failed: write error (No space
 * left on device)" for a failed write that has a detail.
 */
#include "encode_outcome.h"

namespace tonvale::encode {

namespace {

const char* failureText(EncodeOutcome::Failure failure) {
    switch (failure) {
        case EncodeOutcome::Failure::SettingsRefused:
            return "settings refused";
        case EncodeOutcome::Failure::ReadError:
            return "read error";
        case EncodeOutcome::Failure::WriteError:
            return "write error";
        case EncodeOutcome::Failure::TagError:
            return "cannot write the tags";
        case EncodeOutcome::Failure::LibraryError:
        // A Failed outcome whose failure is None also reads as an encoder library error.
        case EncodeOutcome::Failure::None:
            break;
    }
    return "encoder library error";
}

}  // namespace

std::string EncodeOutcome::describe() const {
    switch (result) {
        case Result::Encoded:
            return "encoded";
        case Result::Cancelled:
            return "cancelled";
        case Result::Failed:
            break;
    }
    return std::string("failed: ") + failureText(failure) +
           (detail.empty() ? "" : " (" + detail + ")");
}

}  // namespace tonvale::encode
