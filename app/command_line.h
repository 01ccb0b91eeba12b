// The command line: tonvale [--device PATH] [--help] [--version].
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum class Action { Run, ShowHelp, ShowVersion, Refuse };

    Action action = Action::Run;
    std::vector<std::string> devices;  // in the order given
    std::string error;                 // why the command line was refused

    static CommandLine parse(int argc, const char* const* argv);
    static std::string usage();
    static std::string version();
};
