// What the coordinator shows and asks of its front end (the window, the
// batch mode), on the front end's one user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "coordination_events.h"
#include "rip_settings.h"

namespace tonvale::coordination {

class CoordinatorView {
  public:
    virtual void setStartText(const std::string& text) = 0;
    virtual void setStopEncodeVisible(bool visible) = 0;
    virtual void setRipStatus(const std::string& text) = 0;
    virtual void setRipProgress(int position) = 0;
    virtual void setEncodeStatus(const std::string& text) = 0;
    virtual void setEncodeProgress(int position) = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual bool isMinimised() const = 0;
    // Copies the panel's fields into the settings and returns them: called
    // when a press of Start begins a new rip.
    virtual RipSettings takeRipSettings() = 0;
    // Why something did not work, as it happens ("track 3: rip failed: ...").
    virtual void showProblem(const std::string&) {}
    // How far one track of the run is in one stage, for a front end that
    // estimates the time left: `done` of its audio (0..1), and `ended` once
    // the stage is through with it, whatever came of it. A track that will
    // not be encoded (its rip failed or was cut short) ends its encode stage
    // unstarted.
    virtual void trackProgress(Stage, int32_t /*trackIndex*/, double /*done*/, bool /*ended*/) {}
    // A run's disc is open and its rip started: the request tells the drive
    // (empty for an image) and the read offset taken.
    virtual void runStarted(const tonvale::pipeline::RipRequest&) {}

  protected:
    ~CoordinatorView() = default;
};

}  // namespace tonvale::coordination
