/*
 * Collects what one run tells and turns it into the status line and the full report. begin resets
 * the whole object, problem appends, and end stores the summary and log path and marks the run
 * ended; statusLine and details only read that state. Once a summary exists, problems that start
 * with "track " are left out of hasProblems and the report, because the summary's own lines
 * already cover those tracks.
 */
#include "run_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "time_left.h"

namespace {

// Only the last component: "/music/Track.log" gives "Track.log".
std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Told problems about a track are in the summary's lines as well, in the
// words of the track's outcome; the rest (the log, the playlist, the disc)
// only here.
bool aboutATrack(const std::string& text) {
    // A prefix test at position 0; it is case-sensitive, so "Track 3" does not match.
    return text.rfind("track ", 0) == 0;
}

}  // namespace

void RunReport::begin(const std::string& folder) {
    *this = RunReport();
    begun_ = true;
    folder_ = folder;
}

void RunReport::problem(const std::string& text) {
    problems_.push_back(text);
}

void RunReport::end(std::optional<RunSummary> summary, std::string logPath) {
    summary_ = std::move(summary);
    logPath_ = std::move(logPath);
    ended_ = true;
}

bool RunReport::hasProblems() const {
    if (summary_ && summary_->problemTracks() > 0) {
        return true;
    }
    // Without a summary, any problem told counts, including one about a track.
    return std::any_of(problems_.begin(), problems_.end(),
                       [&](const std::string& p) { return !summary_ || !aboutATrack(p); });
}

std::string RunReport::statusLine(std::optional<double> secondsLeft) const {
    if (!ended_) {
        // With drive "/dev/sr0" and folder "/music" this gives "/dev/sr0: writing into /music".
        std::string line =
            (drive_.empty() ? "Writing into " : drive_ + ": writing into ") + folder_;
        if (secondsLeft) {
            line +=
                "; about " + clockText(std::chrono::seconds(std::llround(*secondsLeft))) + " left";
        }
        return line;
    }
    if (!summary_) {
        // Ended without a summary: the last problem told, or empty text when none was told.
        return problems_.empty() ? "" : problems_.back();
    }
    std::string line;
    const size_t tracks = summary_->audioTracks();
    if (summary_->problemTracks() > 0) {
        // Two problem tracks of 12 give "2 of 12 tracks failed". The count covers audio tracks
        // only, so skipped data tracks are not in it.
        line = std::to_string(summary_->problemTracks()) + " of " + std::to_string(tracks) +
               (tracks == 1 ? " track" : " tracks") + " failed";
    } else {
        line =
            std::to_string(tracks) + (tracks == 1 ? " track" : " tracks") + " ripped and encoded";
    }
    if (!logPath_.empty()) {
        line += "; log: " + fileName(logPath_);
    }
    return line;
}

std::string RunReport::details() const {
    // Called without a time left, so the report's first line never carries an estimate.
    std::string text = statusLine() + "\n";
    if (!folder_.empty()) {
        text += "Folder: " + folder_ + "\n";
    }
    if (!logPath_.empty()) {
        text += "Log: " + logPath_ + "\n";
    }
    if (!lookup_.empty()) {
        text += "\n";
        for (const std::string& line : lookup_) {
            text += line + "\n";
        }
    }
    if (summary_ && !summary_->lines().empty()) {
        text += "\n";
        for (const std::string& line : summary_->lines()) {
            text += line + "\n";
        }
    }
    std::vector<std::string> others;
    // The same filter as hasProblems, so the report lists exactly the problems that count there.
    std::copy_if(problems_.begin(), problems_.end(), std::back_inserter(others),
                 [&](const std::string& p) { return !summary_ || !aboutATrack(p); });
    if (!others.empty()) {
        text += "\n";
        for (const std::string& line : others) {
            text += line + "\n";
        }
    }
    return text;
}
