// What became of every track of a run: the rip worker records each rip and
// the encode worker each encode, on their own threads, before posting that
// job's EVENT_TRACK_FINISHED; the coordination reads the record when it
// handles that notification, and the batch mode reads them all at the end.
// The book outlives the workers, so a notification handled after its worker
// is gone still finds its record.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "encode_outcome.h"
#include "preview_report.h"
#include "rip_outcome.h"

struct TrackOutcome {
    std::optional<RipOutcome> rip;        // absent: not ripped (yet)
    std::optional<EncodeOutcome> encode;  // absent: not encoded (yet)
    // How a sample was made a preview; recorded with the rip.
    std::optional<PreviewReport> preview;
};

class TrackOutcomes {
  public:
    void recordRip(int32_t requestIndex, int32_t trackIndex, RipOutcome outcome);
    void recordEncode(int32_t requestIndex, int32_t trackIndex, EncodeOutcome outcome);
    TrackOutcome of(int32_t requestIndex, int32_t trackIndex) const;
    // Before the rip's own record; and, once, for the whole run.
    void recordPreview(int32_t requestIndex, int32_t trackIndex, PreviewReport report);
    void recordRunPreviews(int32_t requestIndex, RunPreviews previews);
    std::optional<RunPreviews> runPreviewsOf(int32_t requestIndex) const;

  private:
    mutable std::mutex lock_;
    std::map<std::pair<int32_t, int32_t>, TrackOutcome> outcomes_;
    std::map<int32_t, RunPreviews> runs_;
};
