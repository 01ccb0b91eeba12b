// Tonvale.ini as a user or an editor leaves it: loaded as the program loads
// it at start-up (from the current folder, here the scratch folder), then
// saved with every field changed, as after a session in the window, and read
// back. Whatever the file held, a save that reports success must have put the
// fields there.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/settings.h"
#include "fuzz_support.h"

namespace {

void enterScratchDir() {
    static const bool entered = ::chdir(fuzz::scratchDir().c_str()) == 0;
    if (!entered) {
        fuzz::fail("cannot enter the scratch folder");
    }
}

// Every field set apart from its default and from what a file may have said.
void changeFields(Settings& settings) {
    settings.BeginDir = "fuzz/dir";
    settings.Prefix = "fuzz-prefix";
    settings.Fade = "7";
    settings.Sample = "31";
    settings.Bitrate = "192";
    settings.Maxrate = "256";
    settings.FullTrack = !settings.FullTrack;
    settings.VariableRate = !settings.VariableRate;
    settings.KeepWAV = !settings.KeepWAV;
    settings.ReadOffset = settings.ReadOffset == 667 ? 668 : 667;
    settings.SecureRead = !settings.SecureRead;
    settings.WriteLog = !settings.WriteLog;
    settings.WriteTags = !settings.WriteTags;
    settings.WritePlaylist = !settings.WritePlaylist;
    settings.SampleStart = "auto";
    settings.FadeIn = settings.FadeIn == 3 ? 4 : 3;
    settings.SampleLoudness = "-18";
    settings.SampleReel = !settings.SampleReel;
    settings.EncodeJobs = settings.EncodeJobs == 5 ? 6 : 5;
}

void expectSame(const Settings& saved, const Settings& read) {
    const bool same =
        saved.BeginDir == read.BeginDir && saved.Prefix == read.Prefix && saved.Fade == read.Fade &&
        saved.Sample == read.Sample && saved.Bitrate == read.Bitrate &&
        saved.Maxrate == read.Maxrate && saved.FullTrack == read.FullTrack &&
        saved.VariableRate == read.VariableRate && saved.KeepWAV == read.KeepWAV &&
        saved.ReadOffset == read.ReadOffset && saved.SecureRead == read.SecureRead &&
        saved.WriteLog == read.WriteLog && saved.WriteTags == read.WriteTags &&
        saved.WritePlaylist == read.WritePlaylist && saved.SampleStart == read.SampleStart &&
        saved.FadeIn == read.FadeIn && saved.SampleLoudness == read.SampleLoudness &&
        saved.SampleReel == read.SampleReel && saved.EncodeJobs == read.EncodeJobs;
    if (!same) {
        fuzz::fail("a save reported success, but the file read back gives other fields");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enterScratchDir();
    fuzz::writeScratchFile(Settings::kFileName, data, size);
    Settings settings;
    settings.load();
    changeFields(settings);
    if (settings.save()) {
        Settings reread;
        reread.load();
        expectSame(settings, reread);
    }
    return 0;
}
