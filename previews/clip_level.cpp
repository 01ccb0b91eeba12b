/*
 * Measures a WAV sample's integrated loudness and true peak and derives one gain from them with
 * clipGain. Unless that gain is zero, it rewrites the file through a staged copy with every sample
 * scaled by the gain. The CRC32 is accumulated over the scaled audio as it is written, so it
 * describes the new file. The staged file takes the original's place only on commit, after both
 * reading and writing succeeded.
 */
#include "clip_level.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/staged_file.h"
#include "platform/loudness/loudness_meter.h"
#include "rip/checksums.h"
#include "rip/wav_header.h"
#include "wav_audio.h"
#include "wav_loudness.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace tonvale::previews {

double clipGain(double loudness, double truePeak, double target, bool* limited) {
    *limited = false;
    // Silence measures as a non-finite loudness and yields 0, which levelClip takes as leaving the
    // file untouched.
    if (!std::isfinite(loudness)) {
        return 0;
    }
    double gain = target - loudness;
    const double highest = kTruePeakCeiling - kTruePeakMargin;
    // For example, loudness -20 with target -14 gives +6. With a true peak of -4 dBTP, -4 + 6 = 2
    // is above -1.1, so the gain drops to -1.1 - (-4) = 2.9 and limited is set.
    if (std::isfinite(truePeak) && truePeak + gain > highest) {
        gain = highest - truePeak;
        *limited = true;
    }
    return gain;
}

namespace {

int16_t scaled(int16_t value, double ratio) {
    // Rounds to the nearest integer and clamps to the int16 range, so a sample pushed past full
    // scale saturates instead of wrapping.
    const double result = std::nearbyint(value * ratio);
    return static_cast<int16_t>(std::clamp(result, double(std::numeric_limits<int16_t>::min()),
                                           double(std::numeric_limits<int16_t>::max())));
}

}  // namespace

std::optional<ClipLevel> levelClip(const std::string& wavPath, double target, uint32_t* crc32,
                                   std::string* problem) {
    LoudnessMeter meter(LoudnessMeter::kIntegrated | LoudnessMeter::kTruePeak);
    if (!measureWavFile(wavPath, meter, problem)) {
        return std::nullopt;
    }
    ClipLevel level;
    level.loudness = meter.integrated();
    level.truePeak = ratioToDecibels(meter.truePeak());
    level.gain = clipGain(level.loudness, level.truePeak, target, &level.peakLimited);
    // A zero gain, from silence or from loudness already exactly at target, leaves the file alone
    // and crc32 unset.
    if (level.gain == 0) {
        return level;
    }

    WavAudioReader reader;
    StagedFile output(wavPath);
    if (!reader.open(wavPath) || !output.create()) {
        *problem = reader.problem().empty() ? output.problem() : reader.problem();
        return std::nullopt;
    }
    // The header is that of the audio alone: bytes a sample's last read ran
    // on with are left out.
    const uint64_t bytes = reader.pairs() * 4;
    if (!writeWavHeader(output.file(), static_cast<uint32_t>(bytes))) {
        *problem = std::strerror(errno);
        return std::nullopt;
    }
    const double ratio = decibelsToRatio(level.gain);
    TrackChecksums sums(reader.pairs(), TrackPlace::Middle);
    std::vector<int16_t> block(kWavBlockPairs * 2);
    while (const size_t pairs = reader.read(block.data(), kWavBlockPairs)) {
        for (size_t i = 0; i < 2 * pairs; ++i) {
            block[i] = scaled(block[i], ratio);
        }
        sums.add(reinterpret_cast<const uint8_t*>(block.data()), 4 * pairs);
        if (std::fwrite(block.data(), 4, pairs, output.file()) != pairs) {
            *problem = std::strerror(errno);
            return std::nullopt;
        }
    }
    // The loop also ends when read gives no pairs because of a failure; the reader's problem tells
    // the two cases apart.
    if (!reader.problem().empty()) {
        *problem = reader.problem();
        return std::nullopt;
    }
    if (!output.commit()) {
        *problem = output.problem();
        return std::nullopt;
    }
    *crc32 = sums.crc32();
    return level;
}

}  // namespace tonvale::previews
