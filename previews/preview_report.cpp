#include "preview_report.h"

#include "rip_outcome.h"

std::string ReelOutcome::describe() const {
    switch (result) {
        case Result::Made:
            return "made: " + std::to_string(clips) + (clips == 1 ? " sample, " : " samples, ") +
                   frameTime(static_cast<uint32_t>(pairs / 588)) + " long";
        case Result::NoClips:
            return "not made: no samples to make it of";
        case Result::Failed:
            return "failed: " + detail;
        case Result::Cancelled:
            return "cancelled";
    }
    return "";
}
