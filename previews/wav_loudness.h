// Measuring a ripped track's WAV file whole with a loudness meter, for the
// steps that level samples and compute ReplayGain.
#pragma once

#include <string>

class LoudnessMeter;

namespace tonvale::previews {

// Feeds every sample pair of the WAV file at `wavPath` to `meter`. False,
// with `problem` saying why, when the file cannot be read or the meter
// fails; the meter's readings are then meaningless.
bool measureWavFile(const std::string& wavPath, LoudnessMeter& meter, std::string* problem);

}  // namespace tonvale::previews
