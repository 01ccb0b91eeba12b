#include "track_audio.h"

#include <algorithm>

#include "common/audio_format.h"
#include "track_tags.h"

using namespace tonvale::rip;
using namespace tonvale::common;

namespace tonvale::pipeline {

uint64_t trackAudioBytes(const RipRequest& request, int32_t trackIndex) {
    const DiscToc& toc = request.disc.toc;
    const bool hidden = trackIndex == kHiddenTrackIndex;
    if (!hidden && (trackIndex < 0 || static_cast<size_t>(trackIndex) >= toc.tracks.size() ||
                    toc.tracks[trackIndex].data)) {
        return 0;
    }
    // As the drive reads it: up to the next track's start, never past the
    // lead-out.
    const uint64_t trackBytes = uint64_t{trackFrames(toc, trackIndex)} * kBytesPerCdFrame;
    // A negative sample length asks for the whole track, as the extraction
    // takes it.
    if (request.fullTrack || request.sampleSecs < 0) {
        return trackBytes;
    }
    return std::min(trackBytes, uint64_t(request.sampleSecs) * kBytesPerSecond);
}

}  // namespace tonvale::pipeline
