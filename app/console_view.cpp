/*
 * Shows the coordinator's progress on a stream for the batch mode. Setters update two rows (rip
 * and encode); a status change is printed at once on a plain stream, or marks the rows for
 * redrawing on a terminal. On a terminal, tick redraws both rows and a timing line in place with
 * ANSI escapes. trackProgress feeds the time-left estimate, and runStarted prints the run's facts
 * above the rows. finish forces the last drawing.
 */
#include "console_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/resources/string_table.h"
#include "lookup_report.h"
#include "rip/offset_finder.h"

using namespace tonvale::coordination;
using namespace tonvale::pipeline;

namespace {

// Each cell of the bar stands for ten percent.
constexpr int kBarWidth = 10;
// Unforced redraws happen at most this often, so ten per second.
constexpr double kRedrawSeconds = 0.1;

}  // namespace

ConsoleView::ConsoleView(RipSettings settings, const RequestList& requests, std::FILE* out,
                         bool live, TimeLeftEstimate::Clock clock)
    : settings_(std::move(settings)),
      requests_(requests),
      out_(out),
      live_(live),
      clock_(clock),
      estimate_(clock),
      encodeRowPerTrack_(encodeWorkerCount(settings_.encodeJobs) == 1),
      started_(clock_()) {
    // Labels are fixed here; only status and percent change later.
    rip_.label = strings::text(strings::IDS_RIPPING);
    encode_.label = strings::text(strings::IDS_ENCODING);
}

void ConsoleView::setRipStatus(const std::string& status) {
    changeStatus(rip_, status);
}
void ConsoleView::setEncodeStatus(const std::string& status) {
    changeStatus(encode_, status);
}
void ConsoleView::setRipProgress(int position) {
    // Progress is only stored, without marking a change, so bar movement waits for the throttled
    // tick.
    rip_.percent = position;
}
void ConsoleView::setEncodeProgress(int position) {
    encode_.percent = position;
}

void ConsoleView::changeStatus(Row& row, const std::string& status) {
    // A repeated status neither prints a duplicate line nor forces a redraw.
    if (status == row.status) {
        return;
    }
    row.status = status;
    if (live_) {
        changed_ = true;  // drawn once the whole notification is handled
    } else {
        std::fprintf(out_, "%s %s\n", row.label.c_str(), status.c_str());
        std::fflush(out_);
    }
}

RipSettings ConsoleView::takeRipSettings() {
    // Returns a copy of the const settings, so every Start gets the same values.
    return settings_;
}

void ConsoleView::trackProgress(Stage stage, int32_t trackIndex, double done, bool ended) {
    // The estimate takes its track list lazily, from the latest request, on the first report after
    // one exists.
    if (!estimate_.hasTracks() && !requests_.empty()) {
        estimate_.setTracksOf(requests_.back());
    }
    estimate_.progress(stage, trackIndex, done, ended);
    // A track's last drawing shows where it ended, 100% when finished, not
    // the last throttled report.
    Row* row = stage == Stage::Rip ? &rip_ : encodeRowPerTrack_ ? &encode_ : nullptr;
    // Only when the row still shows this track: trackIndex 2 matches "track 3". The cast
    // truncates, so done 0.999 gives 99 and 1.0 gives 100.
    if (ended && row != nullptr &&
        row->status == strings::text(strings::IDS_TRACK) + " " + std::to_string(trackIndex + 1)) {
        row->percent = static_cast<int>(done * 100.0);
        changed_ = true;
    }
}

void ConsoleView::runStarted(const RipRequest& request) {
    std::string lines;
    if (!request.disc.drive.empty()) {
        lines += "Drive: " + request.disc.drive.describe() + "\n";
    }
    if (request.readOffsetSource == ReadOffsetSource::DriveModel) {
        lines += "Read offset: " + tonvale::rip::signedOffsetText(request.readOffset) + ", " +
                 describeReadOffsetSource(request.readOffsetSource) + "\n";
    }
    const LookupReport lookup = lookupReportOf(request.lookup, request.disc.lookup);
    for (const std::string& line : lookup.lines) {
        lines += line + "\n";
    }
    for (const std::string& note : lookup.notes) {
        std::fprintf(stderr, "tonvale: note: %s\n", note.c_str());
    }
    if (lines.empty()) {
        return;
    }
    // The cursor rests at the end of the timing line, so two lines up is the rip row. It is
    // cleared and overwritten, and the rows are drawn anew below at the next tick.
    if (live_ && drawn_) {
        // Over the rows, which are drawn again below the lines.
        std::fprintf(out_, "\033[2A\r\033[K");
        drawn_ = false;
        changed_ = true;
    }
    std::fputs(lines.c_str(), out_);
    std::fflush(out_);
}

std::string ConsoleView::row(const std::string& label, const std::string& status, int percent) {
    percent = std::clamp(percent, 0, 100);
    // For example, 48% gives 48*10/100 = 4 filled cells and 6 blanks. The clamp keeps the blank
    // count from going negative.
    const int filled = percent * kBarWidth / 100;
    return label + " " + status + " [" + std::string(filled, '#') +
           std::string(kBarWidth - filled, ' ') + "] " + std::to_string(percent) + "%";
}

std::string ConsoleView::clock(std::chrono::seconds duration) {
    return clockText(duration);
}

void ConsoleView::tick(bool force) {
    if (!live_) {
        return;
    }
    const double now = clock_();
    // A redraw is skipped only when nothing changed, the rows are already up, and less than 0.1 s
    // has passed.
    if (!force && !changed_ && drawn_ && now - lastDrawn_ < kRedrawSeconds) {
        return;
    }
    lastDrawn_ = now;
    changed_ = false;
    std::string timing =
        "elapsed " + clock(std::chrono::seconds(static_cast<long long>(now - started_)));
    if (const std::optional<double> left = estimate_.secondsLeft()) {
        timing += ", about " + clock(std::chrono::seconds(std::llround(*left))) + " left";
    }
    // Back to the first row, then each row cleared and rewritten.
    std::fprintf(out_, "%s\r\033[K%s\n\033[K%s\n\033[K%s", drawn_ ? "\033[2A" : "",
                 row(rip_.label, rip_.status, rip_.percent).c_str(),
                 row(encode_.label, encode_.status, encode_.percent).c_str(), timing.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ConsoleView::finish() {
    if (live_) {
        // Forced, so the final state shows despite the throttle. The newline leaves the cursor
        // below the timing line.
        tick(true);
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}
