// Encodes one ripped track, basePath + ".wav", into basePath + ".mp3" through
// the encoder library, which is loaded at the first encode and kept for the
// encoder's lifetime (an encode worker's: one load however many tracks).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "encode_outcome.h"
#include "platform/tags/id3_tags.h"
#include "segmented_encode.h"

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

    // Encodes `range` of basePath + ".wav" into `segmentPath` for
    // joinSegments. The encoder starts a few frames before the range and runs
    // a few frames past it, so the frames kept are encoded from the real
    // neighbouring audio; the range's ends must lie on the frame grid (the
    // last may be the end of the WAV). Progress counts the range's bytes.
    // 0 when written or cancelled (the outcome tells which; a cancel leaves
    // no segment file), -1 on failure. The WAV is never deleted. Several
    // segments of one WAV may be encoded at once, by copies of one encoder
    // on different threads.
    int encodeSegment(const EncodeParams& params, const SegmentRange& range,
                      const std::string& segmentPath) const;

    // Joins the segment files, in order and covering the whole WAV, into
    // basePath + ".mp3" with the whole track's Info frame (so it decodes to
    // exactly the WAV's length) and the tag, as encode() finishes an MP3:
    // under its final name only when complete, the WAV deleted unless
    // `keepWav`. The segment files are deleted whatever happens; a missing or
    // damaged one is a failure that leaves no MP3. 0 when joined, -1 on failure.
    int joinSegments(const EncodeParams& params,
                     const std::vector<std::string>& segmentPaths) const;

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
