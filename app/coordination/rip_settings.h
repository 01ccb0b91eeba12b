// The settings a rip starts from, as text, just as the panel's fields hold them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "pipeline/track_job.h"
#include "release_choice.h"

namespace tonvale::coordination {

struct RipSettings {
    std::string beginDir;
    std::string prefix;
    std::string sample;
    std::string fade;
    std::string bitrate;
    std::string maxRate;
    bool fullTrack = false;
    bool variableRate = false;
    bool keepWav = false;
    int readOffset = 0;  // samples; no field shows it
    // Where readOffset came from, and the offsets found per drive model.
    tonvale::pipeline::ReadOffsetSource readOffsetSource =
        tonvale::pipeline::ReadOffsetSource::None;
    std::map<std::string, int32_t> driveOffsets;
    bool secureRead = false;                            // no field shows it either
    int maxRetries = tonvale::rip::kDefaultMaxRetries;  // see RipParams::maxRetries
    bool verify = false;                                // test-and-copy; no field shows it
    bool writeLog = true;                               // the rip log beside the files
    bool writeTags = true;                              // an ID3 tag on every MP3
    bool writePlaylist = true;                          // the run's playlist beside the files
    bool hiddenTrack = false;                           // audio before track 1 ripped as track 0
    // Batch mode only: names from a template (empty: the prefix and the
    // track number), and whether files already there may be replaced.
    std::string nameTemplate;
    bool replaceFiles = true;
    // Previews, as the settings file writes them; no field shows them.
    std::string sampleStart = "0";  // seconds, or "auto"
    int fadeIn = 0;                 // seconds
    std::string sampleLoudness;     // LUFS, or empty or "off"
    bool sampleReel = false;
    // What the network is asked about the disc (see lookup/disc_lookup.h):
    // MusicBrainz, gnudb, the Cover Art Archive, AccurateRip.
    bool lookup = true;
    std::string release;  // a release MBID to take (batch mode only)
    bool cover = true;
    bool fetchAccurateRip = true;  // false when the user gave a response file
    std::string musicBrainzServer = tonvale::lookup::kDefaultMusicBrainzServer;
    std::string gnudbServer = tonvale::lookup::kDefaultGnudbServer;
    std::string coverArtServer = tonvale::lookup::kDefaultCoverArtServer;
    std::string accurateRipServer = tonvale::lookup::kDefaultAccurateRipServer;
    // The window's: asks the user which of several releases is the disc
    // (none in the batch mode, which takes `release` or the first), and the
    // choices made before, disc ID -> release MBID, taken without asking.
    ReleaseAsker askRelease;
    std::map<std::string, std::string> rememberedReleases;
    // Encode workers taking the ripped tracks at once; 0: one per core.
    int encodeJobs = 1;
    // How many steps nicer than the program the workers run (at most nice
    // 19): the window keeps its own thread ahead of them, yet gives them a
    // real share of a busy machine.
    int workerNice = 10;
};

// The number of encode workers `encodeJobs` asks for: 0 gives one per
// core; never fewer than 1 nor more than a disc has tracks.
int encodeWorkerCount(int encodeJobs);

// The request a rip started with `settings` makes, as request
// `requestIndex` of the program's run: numbers read as atoi reads them, the
// files' base path the folder and the prefix joined with a separator.
// `cancelled` (may be empty) ends its lookup, and a question to the user
// with it, once it says true.
tonvale::pipeline::RipRequest ripRequestOf(const RipSettings& settings, int32_t requestIndex,
                                           std::function<bool()> cancelled = {});

// What a request asks when several releases carry its disc: the remembered
// choice for the disc when the answer still has it, else `askRelease`'s
// answer. None without `askRelease`: the lookup takes its default.
tonvale::lookup::ReleaseChooser releaseChooserOf(const RipSettings& settings,
                                                 std::function<bool()> cancelled);

}  // namespace tonvale::coordination
