/*
 * Measures each track's WAV with a loudness meter, turns the integrated loudness and sample peak
 * into ReplayGain gain and peak, and formats them as tag texts. ReplayGainAlbum keeps every
 * track's meter and the largest peak, so that album() can combine the meters into one album
 * loudness after the last addTrack.
 */
#include "replay_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "wav_audio.h"

ReplayGainValues replayGainValues(double loudness, double peak) {
    ReplayGainValues values;
    values.loudness = loudness;
    // Gain is the distance to kReplayGainReference; a loudness that is not finite yields 0 dB
    // rather than an infinite gain.
    values.gain = std::isfinite(loudness) ? kReplayGainReference - loudness : 0;
    values.peak = peak;
    return values;
}

std::string replayGainText(double gain) {
    char text[32];
    // The sign is always written: a gain of 1.5 reads "+1.50 dB".
    std::snprintf(text, sizeof text, "%+.2f dB", gain);
    return text;
}

std::string replayPeakText(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

ReplayGainTexts replayGainTexts(const ReplayGainValues& track,
                                const std::optional<ReplayGainValues>& album) {
    ReplayGainTexts texts;
    texts.trackGain = replayGainText(track.gain);
    texts.trackPeak = replayPeakText(track.peak);
    if (album) {
        texts.albumGain = replayGainText(album->gain);
        texts.albumPeak = replayPeakText(album->peak);
    }
    return texts;
}

std::optional<ReplayGainValues> ReplayGainAlbum::addTrack(const std::string& wavPath,
                                                          std::string* problem) {
    WavAudioReader reader;
    if (!reader.open(wavPath)) {
        *problem = reader.problem();
        return std::nullopt;
    }
    // Compact: an album's meters stay open together until its end.
    LoudnessMeter meter(LoudnessMeter::kIntegrated | LoudnessMeter::kSamplePeak |
                        LoudnessMeter::kCompact);
    std::vector<int16_t> block(kWavBlockPairs * 2);
    while (const size_t pairs = reader.read(block.data(), kWavBlockPairs)) {
        meter.add(block.data(), pairs);
    }
    // The reader's problem text tells a read that stopped on an error apart from end of file; a
    // meter that is not ok is reported as out of memory.
    if (!reader.problem().empty() || !meter.ok()) {
        *problem =
            reader.problem().empty() ? "no memory to measure the loudness" : reader.problem();
        return std::nullopt;
    }
    const ReplayGainValues values = replayGainValues(meter.integrated(), meter.samplePeak());
    peak_ = std::max(peak_, values.peak);
    meters_.push_back(std::move(meter));
    return values;
}

std::optional<ReplayGainValues> ReplayGainAlbum::album() const {
    if (meters_.empty()) {
        return std::nullopt;
    }
    std::vector<const LoudnessMeter*> meters;
    for (const LoudnessMeter& meter : meters_) {
        meters.push_back(&meter);
    }
    return replayGainValues(LoudnessMeter::integratedOf(meters), peak_);
}
