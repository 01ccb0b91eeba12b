/*
 * Turns the panel's text settings into a RipRequest for the pipeline. ripRequestOf copies most
 * fields across, reads the numeric text with atoi, and derives the preview settings and the
 * encoder count. It also wraps the release question in a chooser that tries remembered choices
 * first. The same cancelled function both ends the lookup and is handed to that question.
 */
#include "rip_settings.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "app/resources/program_identity.h"
#include "previews/preview_settings.h"

using namespace tonvale::previews;
using namespace tonvale::pipeline;

namespace tonvale::coordination {

namespace {

// A disc has at most 99 tracks: more encoders than that would never work.
constexpr int kMostEncodeWorkers = 99;

// The preview settings as the settings file writes them; a value that does
// not read leaves its default.
PreviewSettings previewSettingsOf(const RipSettings& settings) {
    PreviewSettings preview;
    // Start and autoStart are taken together, and only when parseSampleStart reads the text;
    // otherwise both keep PreviewSettings' defaults.
    if (const auto start = parseSampleStart(settings.sampleStart)) {
        preview.startSecs = start->seconds;
        preview.autoStart = start->automatic;
    }
    // A negative fade-in becomes 0.
    preview.fadeInSecs = std::max(settings.fadeIn, 0);
    // Loudness stays empty when the text says off, and RunFinisher::Plan::of plans ReplayGain tags
    // only when it has a value.
    if (!isLoudnessOff(settings.sampleLoudness)) {
        preview.loudness = parseLoudness(settings.sampleLoudness);
    }
    preview.reel = settings.sampleReel;
    return preview;
}

}  // namespace

// Example: 0 on a machine reporting 8 cores gives 8, a hardware_concurrency of 0 (unknown) ends up
// as 1, and 150 gives 99.
int encodeWorkerCount(int encodeJobs) {
    if (encodeJobs <= 0) {
        encodeJobs = static_cast<int>(std::thread::hardware_concurrency());
    }
    return std::clamp(encodeJobs, 1, kMostEncodeWorkers);
}

tonvale::lookup::ReleaseChooser releaseChooserOf(const RipSettings& settings,
                                                 std::function<bool()> cancelled) {
    // Without an asker the chooser is empty, and the lookup picks by itself.
    if (!settings.askRelease) {
        return {};
    }
    // The lambda copies the asker and the remembered map, so later changes to the settings do not
    // reach a lookup that is already running.
    return [ask = settings.askRelease, remembered = settings.rememberedReleases,
            cancelled = std::move(cancelled)](
               const std::string& discId, const std::vector<tonvale::lookup::Release>& releases) {
        const int known = rememberedRelease(remembered, discId, releases);
        return known >= 0 ? known : ask(discId, releases, cancelled);
    };
}

RipRequest ripRequestOf(const RipSettings& settings, int32_t requestIndex,
                        std::function<bool()> cancelled) {
    RipRequest request;
    // atoi reads empty or non-numeric text as 0 and stops at the first non-digit, so "192k" gives
    // 192.
    request.set(requestIndex, settings.beginDir + "/" + settings.prefix, settings.fullTrack,
                std::atoi(settings.sample.c_str()), std::atoi(settings.fade.c_str()),
                std::atoi(settings.bitrate.c_str()), std::atoi(settings.maxRate.c_str()),
                settings.variableRate, settings.keepWav, settings.readOffset, settings.secureRead);
    request.verify = settings.verify;
    request.maxRetries = settings.maxRetries;
    request.readOffsetSource = settings.readOffsetSource;
    request.driveOffsets = settings.driveOffsets;
    request.writeTags = settings.writeTags;
    request.outputDir = settings.beginDir;
    request.prefix = settings.prefix;
    request.nameTemplate = settings.nameTemplate;
    request.replaceFiles = settings.replaceFiles;
    request.preview = previewSettingsOf(settings);
    request.encoders = encodeWorkerCount(settings.encodeJobs);
    request.writeLog = settings.writeLog;
    request.lookup.enabled = settings.lookup;
    request.lookup.release = settings.release;
    request.lookup.cover = settings.cover;
    request.lookup.accurateRip = settings.fetchAccurateRip;
    request.lookup.musicBrainzServer = settings.musicBrainzServer;
    request.lookup.gnudbServer = settings.gnudbServer;
    request.lookup.coverArtServer = settings.coverArtServer;
    request.lookup.accurateRipServer = settings.accurateRipServer;
    request.lookup.userAgent = program::kUserAgent;
    request.lookup.version = program::kVersion;
    // releaseChooserOf takes its copy of cancelled here, before the next line moves it into the
    // lookup, so these two lines must stay in this order.
    request.lookup.chooseRelease = releaseChooserOf(settings, cancelled);
    request.lookup.cancelled = std::move(cancelled);
    request.writePlaylist = settings.writePlaylist;
    request.ripHiddenTrack = settings.hiddenTrack;
    return request;
}

}  // namespace tonvale::coordination
