/*
 * Stores and fetches the preview reports that a run's TrackOutcomes keeps as type-erased aftercare
 * notes: one PreviewReport per track and one RunPreviews per request. Each is read back by an
 * any_cast, which yields nothing when the slot holds something else. It also renders a ReelOutcome
 * as one line of text.
 */
#include "preview_report.h"

#include <any>
#include <utility>

#include "rip/rip_outcome.h"

using namespace tonvale::pipeline;
using namespace tonvale::rip;

namespace tonvale::previews {

std::string ReelOutcome::describe() const {
    switch (result) {
        case Result::Made:
            // The length is in whole frames, pairs / 588 with the remainder dropped: 205,800 pairs
            // gives 350.
            return "made: " + std::to_string(clips) + (clips == 1 ? " sample, " : " samples, ") +
                   frameTime(static_cast<uint32_t>(pairs / 588)) + " long";
        case Result::NoClips:
            return "not made: no samples to make it of";
        case Result::Failed:
            return "failed: " + detail;
        case Result::Cancelled:
            return "cancelled";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

namespace {

template <typename Report>
std::optional<Report> reportIn(const std::any& note) {
    // The pointer form of any_cast gives null rather than throwing when the note is empty or holds
    // another type. The report is returned as a copy.
    const Report* report = std::any_cast<Report>(&note);
    return report == nullptr ? std::nullopt : std::optional<Report>(*report);
}

}  // namespace

std::optional<PreviewReport> previewOf(const TrackOutcome& outcome) {
    return reportIn<PreviewReport>(outcome.aftercare);
}

void recordPreview(TrackOutcomes& outcomes, int32_t requestIndex, int32_t trackIndex,
                   PreviewReport report) {
    outcomes.recordAftercare(requestIndex, trackIndex, std::move(report));
}

std::optional<RunPreviews> runPreviewsOf(const TrackOutcomes& outcomes, int32_t requestIndex) {
    return reportIn<RunPreviews>(outcomes.runAftercareOf(requestIndex));
}

void recordRunPreviews(TrackOutcomes& outcomes, int32_t requestIndex, RunPreviews previews) {
    outcomes.recordRunAftercare(requestIndex, std::move(previews));
}

}  // namespace tonvale::previews
