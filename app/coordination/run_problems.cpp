/*
 * Sorts each track whose rip or encode did not come out right into one of three lists of 1-based
 * track numbers and returns a line to show for it at once. Later, summary folds the lists and any
 * early end of the run into one text for the row's closing text. noteRip and noteEncode fill the
 * lists as outcomes arrive, so summary and doneText reflect only what was noted before the call.
 */
#include "run_problems.h"

#include "app/resources/string_table.h"

using namespace tonvale::encode;
using namespace tonvale::rip;

namespace tonvale::coordination {

namespace {

// "track 3 failed", "tracks 3, 4 failed"
std::string tracksWith(const std::vector<int>& tracks, const std::string& what) {
    return tracksText(tracks) + " " + what;
}

// "track 3: rip failed: ..."
std::string trackProblem(int track, const char* stage, const std::string& what) {
    return strings::text(strings::IDS_TRACK) + " " + std::to_string(track) + ": " + stage + " " +
           what;
}

}  // namespace

std::optional<std::string> TrackProblems::noteRip(int32_t trackIndex, const RipOutcome& rip) {
    // Whole, cancelled and skipped data tracks count as no problem: nothing is recorded and no
    // text is returned.
    if (rip.result == RipOutcome::Result::Whole || rip.result == RipOutcome::Result::Cancelled ||
        rip.result == RipOutcome::Result::SkippedDataTrack) {
        return std::nullopt;
    }
    // Indexes are 0-based, but the lists and texts use the number the user sees, so index 2
    // becomes track 3.
    const int track = trackIndex + 1;
    (rip.result == RipOutcome::Result::Failed        ? failed
     : rip.result == RipOutcome::Result::ReadsDiffer ? readsDiffer
                                                     : notReadWhole)
        .push_back(track);
    // Each lost disc replaces any earlier reason, so the summary names only the last one noted.
    if (rip.lostTheDisc()) {
        runEnd = discLossText(rip);
    }
    return trackProblem(track, "rip", rip.describe());
}

std::optional<std::string> TrackProblems::noteEncode(int32_t trackIndex,
                                                     const std::optional<EncodeOutcome>& encode) {
    if (!encode || encode->result != EncodeOutcome::Result::Failed) {
        return std::nullopt;
    }
    const int track = trackIndex + 1;
    failed.push_back(track);
    return trackProblem(track, "encode", encode->describe());
}

std::string TrackProblems::summary() const {
    std::string text;
    // The parts always come in this order, joined by "; ": failed, not read whole, reads differ,
    // then why the run ended.
    if (!failed.empty()) {
        text = tracksWith(failed, strings::text(strings::IDS_FAILED));
    }
    if (!notReadWhole.empty()) {
        text += (text.empty() ? "" : "; ") +
                tracksWith(notReadWhole, strings::text(strings::IDS_NOT_READ_WHOLE));
    }
    if (!readsDiffer.empty()) {
        text += (text.empty() ? "" : "; ") +
                tracksWith(readsDiffer, strings::text(strings::IDS_READS_DIFFER));
    }
    if (!runEnd.empty()) {
        text += (text.empty() ? "" : "; ") + runEnd;
    }
    return text;
}

std::string tracksText(const std::vector<int>& tracks) {
    std::string numbers;
    for (int track : tracks) {
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(track);
    }
    return strings::text(strings::IDS_TRACK) + (tracks.size() == 1 ? " " : "s ") + numbers;
}

std::string doneText(const std::string& done, const TrackProblems& problems) {
    const std::string summary = problems.summary();
    if (summary.empty()) {
        return done;
    }
    std::string text = strings::text(strings::IDS_DONE_WITH_PROBLEMS);
    // Only the first "%1" in the template is replaced by the summary.
    text.replace(text.find("%1"), 2, summary);
    return text;
}

}  // namespace tonvale::coordination
