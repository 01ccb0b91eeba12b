// The batch mode's estimate of the time a run has left: the rates measured
// so far, how fast the disc is read and how fast the encoders get through
// the ripped audio, set against the audio still to do in each stage.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/coordination/coordinator.h"
#include "app/coordination/stage_tally.h"

class TimeLeftEstimate {
  public:
    // Seconds on a steady clock; tests put a clock of their own in.
    using Clock = std::function<double()>;
    static double steadySeconds();

    explicit TimeLeftEstimate(Clock clock = steadySeconds);

    // The audio of every track of the run in bytes (0 for one that is not
    // ripped), the same for both stages.
    void setTracks(const std::vector<uint64_t>& bytes);
    // The same, from the audio of every job of `request`.
    void setTracksOf(const tonvale::pipeline::RipRequest& request);
    bool hasTracks() const { return rip_.trackCount() > 0; }

    // As CoordinatorView::trackProgress tells it.
    void progress(tonvale::coordination::Stage stage, int32_t track, double done, bool ended);

    // Seconds left; nothing until both stages have been measured long enough
    // to tell, or once nothing is left to do.
    std::optional<double> secondsLeft() const;

  private:
    // Adds the time since the last event to the encoders' busy time.
    void advance(double now);

    Clock clock_;
    tonvale::coordination::StageTally rip_;
    tonvale::coordination::StageTally encode_;
    std::optional<double> ripStartedAt_;
    std::set<int32_t> encoding_;  // tracks being encoded now
    double lastEvent_ = 0;
    double encodeBusy_ = 0;          // seconds with at least one track being encoded
    double encodeTrackSeconds_ = 0;  // the same, once per track being encoded
};

// A duration as a clock shows it: "1:05", or "1:02:05" from an hour up.
std::string clockText(std::chrono::seconds duration);
