// The command line:
//   tonvale [--device PATH]...                      the window
//   tonvale --batch [--device PATH]... [options]    one disc without a window
//   tonvale --help | --version
#pragma once

#include <optional>
#include <string>
#include <vector>

class Settings;
namespace tonvale::coordination {
struct RipSettings;
}

// What the batch options change in the settings, for one run only.
struct SettingsOverrides {
    std::optional<std::string> dir;
    std::optional<std::string> prefix;
    std::optional<std::string> sample;
    std::optional<std::string> fade;
    std::optional<std::string> bitrate;
    std::optional<std::string> maxRate;
    // Switches given on the command line, either way; absent ones keep the
    // settings file's value.
    std::optional<bool> fullTrack;
    std::optional<bool> variableRate;
    std::optional<bool> keepWav;
    std::optional<bool> secureRead;
    std::optional<bool> verify;
    std::optional<int> maxRetries;  // failed reads of a frame again, secure rips
    std::optional<int> readOffset;  // samples
    std::optional<bool> writeLog;
    std::optional<bool> writeTags;
    std::optional<bool> writePlaylist;
    std::optional<bool> hiddenTrack;  // audio before track 1 as track 0
    // For the run alone, with no key in the settings file: names from a
    // template, and whether files already there may be replaced.
    std::optional<std::string> nameTemplate;
    std::optional<bool> overwrite;
    std::optional<std::string> sampleStart;     // seconds, or "auto"
    std::optional<int> fadeIn;                  // seconds
    std::optional<std::string> sampleLoudness;  // LUFS, or "off"
    std::optional<bool> sampleReel;
    std::optional<int> encodeJobs;  // 0: one per core
    // What the network is asked about the disc, and where.
    std::optional<bool> lookup;
    std::optional<bool> cover;
    std::optional<std::string> musicBrainzServer;
    std::optional<std::string> gnudbServer;
    std::optional<std::string> coverArtServer;
    std::optional<std::string> accurateRipServer;
    // For the run alone: the MusicBrainz release to take (an MBID).
    std::optional<std::string> release;

    void applyTo(Settings& settings) const;
    // The options that have no settings key; the batch mode refuses to
    // replace files unless --overwrite is given.
    void applyRunOptionsTo(tonvale::coordination::RipSettings& rip) const;
};

struct CommandLine {
    enum class Action { Run, RunBatch, ShowHelp, ShowVersion, Refuse };

    // Exit code for a command line that is refused.
    static constexpr int kBadCommandLine = 2;

    Action action = Action::Run;
    std::vector<std::string> devices;  // in the order given
    SettingsOverrides overrides;       // batch mode only
    // The AccurateRip response file to judge the rip by (batch mode only).
    std::optional<std::string> accurateRipFile;
    // Find the drive's read offset with the response instead of ripping,
    // and remember it for the drive's model (batch mode only).
    std::optional<bool> findOffset;
    // How many steps nicer than the program its workers run (batch mode
    // only; by default they run at the program's own priority).
    std::optional<int> workerNice;
    std::string error;  // why the command line was refused

    static CommandLine parse(int argc, const char* const* argv);
    // The usage lines alone, shown after a refused command line.
    static std::string synopsis();
    // The synopsis and what every option means (--help).
    static std::string usage();
    static std::string version();
};
