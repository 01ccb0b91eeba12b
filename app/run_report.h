// What the window tells of one run, from Start until the next Start: where
// it writes, every problem told while it ran, and at its end how each track
// came out. The problems stay here, whatever the status bar shows since.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run_summary.h"

class RunReport {
  public:
    // A new run into `folder`; whatever the last one told is dropped.
    void begin(const std::string& folder);
    // The drive the run reads, as its status line names it; empty for an
    // image.
    void setDrive(const std::string& drive) { drive_ = drive; }
    void problem(const std::string& text);
    // What the network said about the disc, one item per line: where the
    // text came from, the other releases, the services that did not answer.
    // Told with the rest, never a problem of the run.
    void lookupTold(std::vector<std::string> lines) { lookup_ = std::move(lines); }
    // The run has ended: `summary` tells each track's outcome (nothing when
    // no track was begun: a run refused at Start, a disc that could not be
    // opened); `logPath` is the log written, empty when there is none.
    void end(std::optional<RunSummary> summary, std::string logPath = "");

    bool begun() const { return begun_; }
    bool ended() const { return ended_; }
    const std::string& folder() const { return folder_; }
    const std::string& logPath() const { return logPath_; }
    size_t problemCount() const { return problems_.size(); }
    // The run got as far as its tracks.
    bool hadTracks() const { return summary_.has_value(); }
    // Something went wrong that the user has to read: a track that was not
    // ripped whole and encoded, or any other problem told.
    bool hasProblems() const;
    // There is more to read than the status line: problems, or what the
    // network said.
    bool hasDetails() const { return hasProblems() || !lookup_.empty(); }

    // One line for the status bar: "Writing into /music", with the time
    // left when known, and at the end how the run went ("3 of 12 tracks
    // failed; log: Track.log", "12 tracks ripped and encoded; log: Track.log").
    std::string statusLine(std::optional<double> secondsLeft = std::nullopt) const;
    // Everything, one item per line, for the report the user reads.
    std::string details() const;

  private:
    bool begun_ = false;
    bool ended_ = false;
    std::string folder_;
    std::string drive_;
    std::vector<std::string> problems_;
    std::vector<std::string> lookup_;
    std::optional<RunSummary> summary_;
    std::string logPath_;
};
