/*
 * Streams a ripped WAV through a loudness meter in blocks of kWavBlockPairs pairs, and reports a
 * read failure or a meter that went bad.
 */
#include "wav_loudness.h"

#include <vector>

#include "platform/loudness/loudness_meter.h"
#include "wav_audio.h"

namespace tonvale::previews {

bool measureWavFile(const std::string& wavPath, LoudnessMeter& meter, std::string* problem) {
    WavAudioReader reader;
    if (!reader.open(wavPath)) {
        *problem = reader.problem();
        return false;
    }
    std::vector<int16_t> block(kWavBlockPairs * 2);
    while (const size_t pairs = reader.read(block.data(), kWavBlockPairs)) {
        meter.add(block.data(), pairs);
    }
    // The loop stops on 0 both at the end and on an error, so the reader's problem tells which. A
    // meter failure is reported as lack of memory.
    if (!reader.problem().empty() || !meter.ok()) {
        *problem =
            reader.problem().empty() ? "no memory to measure the loudness" : reader.problem();
        return false;
    }
    return true;
}

}  // namespace tonvale::previews
