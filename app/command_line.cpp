#include "command_line.h"

#include <string_view>

#include "app_shell.h"

CommandLine CommandLine::parse(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            line.action = Action::ShowHelp;
            return line;
        }
        if (arg == "--version") {
            line.action = Action::ShowVersion;
            return line;
        }
        if (arg == "--device") {
            if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
                line.action = Action::Refuse;
                line.error = "--device needs a drive or disc image path";
                return line;
            }
            line.devices.emplace_back(argv[++i]);
        } else if (arg.starts_with("--device=") && arg.size() > 9) {
            line.devices.emplace_back(arg.substr(9));
        } else {
            line.action = Action::Refuse;
            line.error = "unknown argument: " + std::string(arg);
            return line;
        }
    }
    return line;
}

std::string CommandLine::usage() {
    return "Usage: tonvale [--device PATH] [--help] [--version]\n"
           "Rips the tracks of an audio CD to WAV and encodes them to MP3.\n"
           "\n"
           "  --device PATH  use this drive or disc image (.cue, .toc, .nrg) first;\n"
           "                 may be given more than once\n"
           "  --help         show this text and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Settings are kept in Tonvale.ini in the current directory.\n"
           "Exit codes: 0 normal end, 1 another copy is running, 2 no usable display,\n"
           "3 bad command line, 5 the window could not be created.\n";
}

std::string CommandLine::version() {
    return std::string(AppShell::kTitle) + " " + AppShell::kBuildText + "\n";
}
