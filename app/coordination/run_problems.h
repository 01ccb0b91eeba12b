// The tracks of a run that did not come out right in one stage, and the
// texts the rows close with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/track_outcomes.h"

namespace tonvale::coordination {

struct TrackProblems {
    std::vector<int> failed;        // 1-based track numbers
    std::vector<int> notReadWhole;  // ripped with unreadable stretches
    std::vector<int> readsDiffer;   // verified, and some reads never agreed
    // Why the run ended before its last track ("the disc was removed"), or
    // empty.
    std::string runEnd;
    // Notes what became of track `trackIndex` in a stage; when it did not
    // come out right, what to tell ("track 3: rip failed: ...").
    std::optional<std::string> noteRip(int32_t trackIndex, const tonvale::rip::RipOutcome& rip);
    std::optional<std::string> noteEncode(
        int32_t trackIndex, const std::optional<tonvale::encode::EncodeOutcome>& encode);
    // "track 3 failed; tracks 4, 5 not read whole; track 6 reads differ",
    // then why the run ended
    // early ("; the disc was removed"); empty when all went well.
    std::string summary() const;
};

// "track 3", "tracks 3, 4"
std::string tracksText(const std::vector<int>& tracks);
// The row's closing text: `done` ("<done>") when all went well, else what
// went wrong ("<done: track 3 failed>").
std::string doneText(const std::string& done, const TrackProblems& problems);

}  // namespace tonvale::coordination
