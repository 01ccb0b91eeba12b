// Rips and encodes one disc without a window, through the same workers and
// coordination the window uses. Settings come from Tonvale.ini in the current
// directory (or the defaults), overridden by the command line for this run;
// the file is never written. SIGINT and SIGTERM act as the Stop button.
#pragma once

#include "command_line.h"

class BatchMode {
  public:
    enum ExitCode : int {
        kAllEncoded = 0,
        kSomeTrackFailed = 1,
        kBadOutputDirectory = 2,  // as a bad command line
        kNoDriveOrDisc = 3,
        kInterrupted = 130,
    };

    explicit BatchMode(const SettingsOverrides& overrides) : overrides_(overrides) {}
    int run();

  private:
    const SettingsOverrides& overrides_;
};
