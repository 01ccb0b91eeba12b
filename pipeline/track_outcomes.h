// What became of every track of a run: the rip worker records each rip and
// the encode worker each encode, on their own threads, before posting that
// job's EVENT_TRACK_FINISHED; the coordination reads the record when it
// handles that notification, and the batch mode reads them all at the end.
// The book outlives the workers, so a notification handled after its worker
// is gone still finds its record.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "encode/encode_outcome.h"
#include "rip/rip_outcome.h"

namespace tonvale::pipeline {

struct TrackOutcome {
    std::optional<tonvale::rip::RipOutcome> rip;           // absent: not ripped (yet)
    std::optional<tonvale::encode::EncodeOutcome> encode;  // absent: not encoded (yet)
    // What the rip worker's aftercare (track_aftercare.h) noted on the
    // track, recorded before the rip; of the aftercare's own type, which
    // only it reads (preview_report.h).
    std::any aftercare;
};

class TrackOutcomes {
  public:
    void recordRip(int32_t requestIndex, int32_t trackIndex, tonvale::rip::RipOutcome outcome);
    void recordEncode(int32_t requestIndex, int32_t trackIndex,
                      tonvale::encode::EncodeOutcome outcome);
    TrackOutcome of(int32_t requestIndex, int32_t trackIndex) const;
    // The aftercare's notes: on a track, before the rip's own record; and on
    // the whole run. Empty where there are none.
    void recordAftercare(int32_t requestIndex, int32_t trackIndex, std::any note);
    void recordRunAftercare(int32_t requestIndex, std::any note);
    std::any runAftercareOf(int32_t requestIndex) const;
    // The 0-based track whose rip found the disc of run `requestIndex`
    // removed or changed, which ended that run; none when it kept its disc.
    std::optional<int32_t> discLostAt(int32_t requestIndex) const;

  private:
    mutable std::mutex lock_;
    std::map<std::pair<int32_t, int32_t>, TrackOutcome> outcomes_;
    std::map<int32_t, std::any> runs_;
};

}  // namespace tonvale::pipeline
