// What the batch mode shows of the two workers on its standard output. On a
// terminal: the two rows of the window, redrawn in place ("ripping track 3
// [#####     ] 48%"), with the elapsed time and an estimate of the time left
// for the whole disc. Otherwise one plain line per status change, so a log
// gets no progress spam.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "coordinator.h"
#include "rip_settings.h"
#include "track_job.h"

class ConsoleView final : public CoordinatorView {
  public:
    // `settings`: what every press of Start rips with.
    ConsoleView(RipSettings settings, const RequestList& requests, std::FILE* out, bool live);

    void setStartText(const std::string&) override {}
    void setStopEncodeVisible(bool) override {}
    void setRipStatus(const std::string& text) override;
    void setRipProgress(int position) override;
    void setEncodeStatus(const std::string& text) override;
    void setEncodeProgress(int position) override;
    void setTitle(const std::string&) override {}
    bool isMinimised() const override { return false; }
    RipSettings takeRipSettings() override;

    // Redraws the live rows, at most ten times a second unless `force`.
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
    // The share of the whole disc done so far, 0..1, from both rows.
    double fractionDone() const;
    double rowFraction(const Row& row) const;
    size_t trackCount() const;

    const RipSettings settings_;
    const RequestList& requests_;
    std::FILE* out_;
    bool live_;
    bool drawn_ = false;
    Row rip_;
    Row encode_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn_;
};
