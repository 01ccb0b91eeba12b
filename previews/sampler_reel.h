// The sampler reel: one MP3 of a run's samples in track order, each cross-
// faded into the one before, with ID3v2 chapters naming every track where
// its sample begins, and a cue sheet of the same marks beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/audio_format.h"
#include "common/staged_file.h"
#include "encode/mp3_encoder.h"
#include "preview_report.h"

namespace tonvale::previews {

// How long two samples overlap in the reel: one second.
constexpr uint32_t kReelCrossfadePairs = tonvale::common::kSampleRate;

struct ReelClip {
    int trackNumber = 0;
    uint64_t startPair = 0;  // where its chapter begins: the start of its cross-fade
    uint64_t pairs = 0;      // the sample's own length
    // The track's title and performer from the disc's text; empty where it
    // gives none.
    std::string title;
    std::string performer;
};

// The reel's audio, written as the samples come. Each sample overlaps the
// one before by the cross-fade, or by half the shorter of the two when one
// is shorter than two cross-fades; its tail is held back for the next.
class ReelAudio {
  public:
    explicit ReelAudio(std::string wavPath, uint32_t crossfadePairs = kReelCrossfadePairs);

    // Adds the sample in the WAV file `clipWav`. False, with `problem`
    // saying why, when it cannot be read or the reel cannot be written; the
    // reel is then lost.
    // `title` and `performer` name its chapter.
    bool add(const std::string& clipWav, int trackNumber, std::string* problem,
             std::string title = "", std::string performer = "");
    // Writes the rest and gives the WAV its final name. False, with
    // `problem`, when that fails (nothing is left then).
    bool finish(std::string* problem);

    const std::vector<ReelClip>& clips() const { return clips_; }
    // Every pair of the reel, once finished.
    uint64_t pairs() const { return written_ + held_.size() / 2; }

  private:
    bool write(const int16_t* data, size_t pairs, std::string* problem);

    tonvale::common::StagedFile file_;
    bool created_ = false;
    uint32_t crossfade_;
    std::vector<int16_t> held_;  // the last sample's tail, not yet written
    uint64_t written_ = 0;       // pairs
    std::vector<ReelClip> clips_;
};

// Turns the finished reel WAV (params.basePath + ".wav") into the MP3
// through the encoder, as a track is (params.keepWav keeps the WAV), its tag
// (params.tags, titled "Sampler reel" when it has no title) given the
// chapters, and writes the cue sheet. Every file appears under its final
// name only when complete, the MP3 with its chapters. The encode is shared
// among up to `threads` threads (see encode/parallel_encode.h).
ReelOutcome encodeReel(const tonvale::encode::Mp3Encoder& encoder,
                       const tonvale::encode::EncodeParams& params,
                       const std::vector<ReelClip>& clips, uint64_t pairs, int threads = 1);

// A chapter per sample, each running to the next one's start.
std::vector<Id3Chapter> reelChapters(const std::vector<ReelClip>& clips, uint64_t pairs);
// The cue sheet of a reel whose MP3 is called `mp3Name`: each clip's
// title, and its performer where the disc gives one.
std::string reelCueSheet(const std::string& mp3Name, const std::vector<ReelClip>& clips);
// The clip's title, as the track's tag has it, else "Track 3".
std::string reelChapterTitle(const ReelClip& clip);

}  // namespace tonvale::previews
