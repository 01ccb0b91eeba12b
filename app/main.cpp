#include <cstdio>

#include "app_shell.h"
#include "cdrom.h"
#include "command_line.h"

int main(int argc, char** argv) {
    const CommandLine line = CommandLine::parse(argc, argv);
    switch (line.action) {
        case CommandLine::Action::ShowHelp:
            std::fputs(CommandLine::usage().c_str(), stdout);
            return 0;
        case CommandLine::Action::ShowVersion:
            std::fputs(CommandLine::version().c_str(), stdout);
            return 0;
        case CommandLine::Action::Refuse:
            std::fprintf(stderr, "tonvale: %s\n%s", line.error.c_str(),
                         CommandLine::usage().c_str());
            return 3;
        case CommandLine::Action::Run:
            break;
    }
    // Named devices come before the machine's drives, in the order given.
    for (const std::string& device : line.devices) {
        AddCDDevice(device.c_str());
    }
    AppShell shell;
    return shell.enter(argc, argv);
}
