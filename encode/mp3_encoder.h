// Encodes one ripped track, basePath + ".wav", into basePath + ".mp3" through
// the encoder library, which is loaded at the first encode and kept for the
// encoder's lifetime (an encode worker's: one load however many tracks).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/progress.h"
#include "encode_outcome.h"
#include "platform/tags/id3_tags.h"

namespace tonvale::encode {

class EncoderLibrary;

struct EncodeParams {
    tonvale::common::ProgressCallback progress = nullptr;  // may be absent; false cancels
    void* userData = nullptr;                              // handed back to `progress`
    std::string basePath;                                  // the track's path without extension
    int32_t bitrate = 0;               // kbit/s: constant, or the variable-rate minimum
    int32_t variableRate = 0;          // 0 or 1
    int32_t maxRate = 0;               // kbit/s: the variable-rate maximum
    int32_t keepWav = 0;               // 0: delete the WAV after a finished encode
    EncodeOutcome* outcome = nullptr;  // when present, told what became of the track
    // The ID3v2.4 tag the MP3 gets before it takes its final name; none:
    // the MP3 is the encoder's output alone.
    std::optional<Id3Tags> tags = std::nullopt;
};

class Mp3Encoder {
  public:
    // The library is looked for beside the executable first, then by this
    // name through the default library search.
    explicit Mp3Encoder(std::string libraryFileName = "liblame_enc.so");

    // 0 when the MP3 was finished and also when `progress` cancelled; -1 on
    // any failure. The MP3 is written under a temporary name and takes its
    // final name (replacing an earlier one) only when finished, so a cancel
    // or a failure leaves an earlier MP3 as it was. A tag that cannot be
    // written is a failure too. The WAV is kept unless the encode finished
    // and `keepWav` is 0. One encoder object serves one thread at a time;
    // several encoders may encode at once.
    int encode(const EncodeParams& params) const;

    // Empty when the library accepts these rates; otherwise what is wrong
    // and which values are valid. Asks the library itself.
    std::string settingsProblem(int32_t bitrate, bool variableRate, int32_t maxRate) const;

    // Loads the library now, if it is not yet, so that copies of this
    // encoder share it; false when it cannot be loaded (an encode then
    // says so).
    bool loadLibrary() const { return library() != nullptr; }

  private:
    // The library, loaded now if it is not yet; null when it cannot be.
    const EncoderLibrary* library() const;

    std::string libraryFileName_;
    mutable std::shared_ptr<EncoderLibrary> library_;
};

}  // namespace tonvale::encode
