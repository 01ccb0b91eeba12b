// Drives the Coordinator itself, without a window, over a generated 12-track
// image through the real CD layer and encoder at CBR 128, whole tracks: the
// benchmark's main thread pumps the workers' messages as the window's event
// loop would. Prints the wall time against the floor of the design measured
// in the same run (first track ripped alone plus every track encoded one
// after another, at the workers' priority) and the messages the panel
// handled. With a round count above 1, floor and run alternate and the best
// of each is kept.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_run.h"
#include "platform/cdrom/cdrom.h"

using namespace tonvale::coordination;
using namespace tonvale::rip;

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 12;
constexpr int kBitrate = 128;

void removeOutputs(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto extension = entry.path().extension();
        if (extension == ".mp3" || extension == ".wav") {
            fs::remove(entry.path());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 40.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    if (!(minutes > 0) || rounds < 1) {
        std::fprintf(stderr, "usage: coordination_bench [minutes [rounds]]\n");
        return 2;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("tonvale-coordination-bench-" + std::to_string(getpid()));
    const std::string cue = bench::makeDisc(dir, kTracks, minutes);
    AddCDDevice(cue.c_str());

    std::printf("coordination_bench: %d tracks, %.1f minutes, CBR %d, whole tracks, best of %d\n",
                kTracks, minutes, kBitrate, rounds);
    const RipSettings floorSettings = bench::ripSettings(dir.string(), "F", true, kBitrate);
    const RipSettings runSettings = bench::ripSettings(dir.string(), "C", true, kBitrate);
    bench::Floor floor;
    bench::CoordinatedRun run;
    for (int round = 0; round < rounds; ++round) {
        removeOutputs(dir);
        const bench::Floor nextFloor = bench::measureFloor(cdromLibraryApi(), floorSettings);
        removeOutputs(dir);
        const bench::CoordinatedRun nextRun = bench::runCoordinated(
            runSettings, kTracks, std::make_unique<bench::ApiWorkerFactory>(cdromLibraryApi()));
        if (round == 0 || nextFloor.total() < floor.total()) {
            floor = nextFloor;
        }
        if (round == 0 || nextRun.wall < run.wall) {
            run = nextRun;
        }
    }

    std::printf("  (b) rip first track alone        %8.2f s\n", floor.ripFirstTrack);
    std::printf("      rip all tracks alone         %8.2f s\n", floor.ripAll);
    std::printf("  (a) encode all tracks alone      %8.2f s\n", floor.encodeAll);
    std::printf("  floor (b) + (a)                  %8.2f s\n", floor.total());
    std::printf("  coordinated wall time            %8.2f s  = %.3f x floor (target <= 1.05)\n",
                run.wall, run.wall / floor.total());
    std::printf(
        "  messages handled by the panel    %8zu  (rip status %zu, rip progress %zu,\n"
        "                                             encode status %zu, encode progress "
        "%zu)\n",
        run.messages, run.ripStatus, run.ripProgress, run.encodeStatus, run.encodeProgress);
    std::printf("  encode workers started           %8d; MP3 files %d of %d\n", run.encodeWorkers,
                run.mp3Files, kTracks);
    std::printf("  peak resident memory (no window) %8.1f MiB\n",
                bench::peakResidentKiB() / 1024.0);

    ClearCDDevices();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return run.mp3Files == kTracks ? 0 : 1;
}
