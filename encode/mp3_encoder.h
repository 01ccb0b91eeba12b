// Encodes one ripped track, basePath + ".wav", into basePath + ".mp3" through
// the encoder library, which is loaded for the call and released before it
// returns.
#pragma once

#include <cstdint>
#include <string>

#include "progress.h"

struct EncodeParams {
    ProgressCallback progress = nullptr;  // may be absent; false cancels
    void* userData = nullptr;             // handed back to `progress`
    std::string basePath;                 // the track's path without extension
    int32_t bitrate = 0;                  // kbit/s: constant, or the variable-rate minimum
    int32_t variableRate = 0;             // 0 or 1
    int32_t maxRate = 0;                  // kbit/s: the variable-rate maximum
    int32_t keepWav = 0;                  // 0: delete the WAV after a finished encode
};

class Mp3Encoder {
  public:
    // The library is looked for beside the executable first, then by this
    // name through the default library search.
    explicit Mp3Encoder(std::string libraryFileName = "liblame_enc.so");

    // 0 when the MP3 was finished and also when `progress` cancelled (the MP3
    // is then deleted); -1 on any failure, which leaves no MP3 behind. The
    // WAV is kept unless the encode finished and `keepWav` is 0.
    int encode(const EncodeParams& params) const;

  private:
    std::string libraryFileName_;
};
