// Rips and encodes one disc without a window, through the same workers and
// coordination the window uses. Settings come from Tonvale.ini in the current
// directory (or the defaults), overridden by the command line for this run;
// the file is never written (but by --find-offset, which keeps the offset it
// finds for the drive's model). SIGINT, SIGTERM and SIGHUP act as the Stop
// button; the exit status and the closing lines tell every track's outcome.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/coordination/rip_settings.h"
#include "command_line.h"
#include "rip/accuraterip_response.h"
#include "rip/cd_drive.h"

class BatchMode {
  public:
    enum ExitCode : int {
        kAllEncoded = 0,
        kSomeTrackFailed = 1,
        // As a bad command line: a prefix, encoder settings or output folder
        // that cannot be used, another run writing into the folder, or files
        // of the disc's tracks already there (without --overwrite).
        kRefused = 2,
        // Also a run that lost its disc (removed, or another one put in)
        // before its last track: the tracks done before are kept.
        kNoDriveOrDisc = 3,
        kInterrupted = 130,
    };

    // `devices`: the drives and images named on the command line, first first.
    BatchMode(const SettingsOverrides& overrides, const std::vector<std::string>& devices)
        : overrides_(overrides), devices_(devices) {}
    // The AccurateRip response to judge every track by; refused before
    // ripping when it cannot be read.
    void setAccurateRipFile(std::string path) { accurateRipFile_ = std::move(path); }
    // How many steps nicer than the program the workers run; by default at
    // the program's own priority, so a busy machine does not starve them.
    void setWorkerNice(int steps) { workerNice_ = steps; }
    // Rip nothing: find the drive's read offset with the AccurateRip
    // response, say it, and keep it in Tonvale.ini for the drive's model.
    // Exits 0 when found, 1 when none agrees or it cannot be kept, 2 without
    // a usable response, 3 without a disc.
    void setFindOffset(bool find) { findOffset_ = find; }
    int run();

  private:
    // Refuses a named disc image that cannot be read, saying why; 0 when
    // the run may go on.
    int refuseUnreadableDisc() const;
    // `stopped` tells a stop signal that came.
    int findOffset(const std::function<bool()>& stopped);
    // The AccurateRip response of the disc in `drive`, from the network or
    // the cache; 0 when it came, else the exit status, the reason told.
    int fetchAccurateRip(const tonvale::coordination::RipSettings& settings,
                         const tonvale::rip::CdDrive& drive, const std::function<bool()>& stopped,
                         std::vector<tonvale::rip::AccurateRipPressing>* pressings) const;

    const SettingsOverrides& overrides_;
    const std::vector<std::string>& devices_;
    std::string accurateRipFile_;
    int workerNice_ = 0;
    bool findOffset_ = false;
};
