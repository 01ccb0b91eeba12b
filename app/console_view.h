// What the batch mode shows of the two workers on its standard output. On a
// terminal: the two rows of the window, redrawn in place ("ripping track 3
// [#####     ] 48%"), with the elapsed time and an estimate of the time left
// for the whole disc (from the measured read and encode rates and the audio
// still to do). Otherwise one plain line per status change, so a log gets no
// progress spam.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "app/coordination/coordinator.h"
#include "app/coordination/rip_settings.h"
#include "pipeline/track_job.h"
#include "time_left.h"

class ConsoleView final : public tonvale::coordination::CoordinatorView {
  public:
    // `settings`: what every press of Start rips with (EncodeJobs and the
    // workers' niceness resolved); `clock` for the elapsed time and the
    // estimate.
    ConsoleView(tonvale::coordination::RipSettings settings,
                const tonvale::pipeline::RequestList& requests, std::FILE* out, bool live,
                TimeLeftEstimate::Clock clock = TimeLeftEstimate::steadySeconds);

    void setStartText(const std::string&) override {}
    void setStopEncodeVisible(bool) override {}
    void setRipStatus(const std::string& text) override;
    void setRipProgress(int position) override;
    void setEncodeStatus(const std::string& text) override;
    void setEncodeProgress(int position) override;
    void setTitle(const std::string&) override {}
    bool isMinimised() const override { return false; }
    // Kept for the batch mode to tell once the run is over.
    void showProblem(const std::string& text) override { problem_ = text; }
    const std::string& problem() const { return problem_; }
    tonvale::coordination::RipSettings takeRipSettings() override;
    void trackProgress(tonvale::coordination::Stage stage, int32_t trackIndex, double done,
                       bool ended) override;
    // Names the drive, and the read offset when it was found earlier for
    // the drive's model, above the rows.
    void runStarted(const tonvale::pipeline::RipRequest& request) override;

    // Redraws the live rows when something changed that must be seen (a
    // new status, a track's end), otherwise at most ten times a second;
    // always when `force`. Call it after every handled notification.
    void tick(bool force = false);
    // Leaves the cursor below the rows.
    void finish();

    // "ripping track 3 [#####     ] 48%"
    static std::string row(const std::string& label, const std::string& status, int percent);
    // "12:05" or "1:02:05"
    static std::string clock(std::chrono::seconds duration);

  private:
    struct Row {
        std::string label;
        std::string status;
        int percent = 0;
    };

    void changeStatus(Row& row, const std::string& text);

    const tonvale::coordination::RipSettings settings_;
    const tonvale::pipeline::RequestList& requests_;
    std::FILE* out_;
    bool live_;
    TimeLeftEstimate::Clock clock_;
    TimeLeftEstimate estimate_;
    // With one encoder the encode row follows one track, as the rip row
    // does; with several its bar is the encoding as a whole.
    bool encodeRowPerTrack_;
    bool drawn_ = false;
    bool changed_ = false;  // to be drawn at the next tick
    Row rip_;
    Row encode_;
    double started_;
    double lastDrawn_ = 0;
    std::string problem_;
};
