// How track extraction reads a chunk of drive frames: plainly, as every
// earlier version did, or securely through paranoia.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cd_drive.h"

namespace tonvale::rip {

class ChunkReader {
  public:
    virtual ~ChunkReader() = default;
    // Reads `frames` frames from `frame` into `buffer` (from its start
    // offset on); false when the chunk could not be read. Runs that were read
    // but stayed unreliable go to `unsure`, counted from `frame`.
    virtual bool read(TRACKBUF* buffer, uint32_t frame, uint32_t frames,
                      std::vector<UnreadableStretch>& unsure) = 0;

    // DiscRemoved or DiscChanged once a read found the disc gone or another
    // one in the drive (the read that found it failed; no further read is
    // tried); None until then.
    RipOutcome::Failure discLoss() const { return discLoss_; }

  protected:
    RipOutcome::Failure discLoss_ = RipOutcome::Failure::None;
};

// Where the audio of a track's output frame 0 lies with a read offset of
// `offset` samples: a whole number of frames from the track's start (rounded
// down) and a byte shift inside the frame there.
struct OffsetSplit {
    explicit OffsetSplit(int32_t offset);
    int64_t frames = 0;
    uint32_t shift = 0;
};

// The reader for the chunks of the track of `frameCount` frames from
// `startFrame` that `params` asks for; null when it has no memory for its
// buffer. A plain reader reads each chunk in one read with up to three
// attempts; a read that finds the disc removed or changed ends them, and
// every later read fails at once. A secure one reads through paranoia the frames the chunks will
// ask for (the track's, moved by the read offset, inside [0, discEnd)):
// paranoia's re-reads take the place of the attempts, a chunk always comes
// back whole, and what paranoia could not verify is told in `unsure`, its
// data as paranoia gave it.
std::unique_ptr<ChunkReader> makeChunkReader(const CdromApi& api, HCDROM handle,
                                             uint32_t startFrame, uint32_t frameCount,
                                             const RipParams& params, uint32_t discEnd);

}  // namespace tonvale::rip
