// The settings a rip starts from, as text, just as the panel's fields hold them.
#pragma once

#include <string>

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
    int readOffset = 0;    // samples; no field shows it
    bool writeLog = true;  // the rip log beside the files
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
