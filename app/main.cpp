/*
 * Program entry: parses the command line and answers help, version or a bad command line at once.
 * It then adds each named device and runs either the batch mode or the window. A refused command
 * line writes the error and the synopsis to standard error and exits with kBadCommandLine.
 */
#include <cstdio>

#include "app_shell.h"
#include "batch_mode.h"
#include "command_line.h"
#include "platform/cdrom/cdrom.h"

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
                         CommandLine::synopsis().c_str());
            return CommandLine::kBadCommandLine;
        case CommandLine::Action::Run:
        case CommandLine::Action::RunBatch:
            break;
    }
    // Named devices come before the machine's drives, in the order given.
    for (const std::string& device : line.devices) {
        // Both modes start only after every named device has been added.
        AddCDDevice(device.c_str());
    }
    if (line.action == CommandLine::Action::RunBatch) {
        BatchMode batch(line.overrides, line.devices);
        if (line.accurateRipFile) {
            batch.setAccurateRipFile(*line.accurateRipFile);
        }
        // An unset findOffset counts as false.
        batch.setFindOffset(line.findOffset.value_or(false));
        if (line.workerNice) {
            batch.setWorkerNice(*line.workerNice);
        }
        return batch.run();
    }
    AppShell shell;
    return shell.enter(argc, argv);
}
