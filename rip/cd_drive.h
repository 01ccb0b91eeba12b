// The CD drive as the rip worker sees it: open the first listed drive, read
// its table of contents once, extract tracks to WAV files, release it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "checksums.h"
#include "common/progress.h"
#include "platform/cdrom/cdrom.h"
#include "platform/cdrom/disc_text.h"
#include "platform/cdrom/drive_identity.h"
#include "platform/paranoia/frame_ledger.h"
#include "rip_outcome.h"

namespace tonvale::rip {

// The six CD-access calls, reached through this table so that tests can
// put a scripted drive in place of the library, the disc's text and the
// drive's identity.
struct CdromApi {
    int (*getCdList)(CDLIST* list);
    HCDROM (*getCdHandle)(GETCDHAND* request);
    int (*modifyCdParms)(HCDROM handle, int32_t which, uint32_t value);
    int (*readToc)(HCDROM handle, TOC* toc);
    int (*readCdAudioLba)(HCDROM handle, TRACKBUF* buffer);
    int (*closeCdHandle)(HCDROM handle);
    DiscText (*discText)(HCDROM handle) = nullptr;            // absent: no text
    DriveIdentity (*driveIdentity)(HCDROM handle) = nullptr;  // absent: none
};

// The table of the real library.
const CdromApi& cdromLibraryApi();

// How often a secure rip reads a frame again after it failed, before the
// frame is given up.
constexpr int32_t kDefaultMaxRetries = FrameLedger::kDefaultMaxRetries;
constexpr int32_t kMostMaxRetries = 1000;

// What one track extraction is asked to do.
struct RipParams {
    tonvale::common::ProgressCallback progress = nullptr;
    void* userData = nullptr;
    // Where a sample starts, in frames from the track's start, and the
    // seconds it fades in over (see SampleWindow).
    uint32_t sampleStartFrame = 0;
    int32_t fadeInSecs = 0;
    std::string basePath;   // output path without ".wav"
    int32_t useSample = 0;  // nonzero: only the first sampleSecs seconds
    int32_t sampleSecs = 0;
    int32_t fadeSecs = 0;           // linear fade-out over the sample's last seconds
    int32_t trackIndex = 0;         // 0-based; kHiddenTrackIndex: the audio before track 1
    RipOutcome* outcome = nullptr;  // when present, told what became of the track
    // Read offset correction in samples (4 bytes each): sample k of the track
    // is taken from sample k + readOffset of what the drive returns.
    int32_t readOffset = 0;
    // Read through paranoia: overlapped reads verified against each other,
    // re-read up to a limit; what stays unreliable is told as unreadable
    // stretches, paranoia's data written in their place.
    bool secureRead = false;
    // A secure rip reads a frame that fails this many times more (0: never
    // again) before it gives it up; the frame is then an unreadable stretch
    // and is never read again in the track.
    int32_t maxRetries = kDefaultMaxRetries;
    // Asked before every drive read (none: never true): once true, nothing
    // more is read and the track ends as cancelled, leaving no file.
    std::function<bool()> stopRequested;
    // Where the track stands among the disc's audio tracks, for the
    // AccurateRip checksums; CdDrive::ripTrack fills it in.
    TrackPlace trackPlace = TrackPlace::Middle;
    // Test-and-copy: read the track a second time and compare the reads
    // frame by frame; frames that differ are read again up to
    // verifyRereads times until two reads agree (see VerifiedCopy). The
    // rip worker gives it the same budget as maxRetries.
    bool verify = false;
    int verifyRereads = kDefaultMaxRetries;
};

// The track index of the audio before track 1 (the "hidden track"), ripped
// as track 0 when asked for.
constexpr int32_t kHiddenTrackIndex = -1;

constexpr uint32_t kFramesPerRead = 26;
constexpr int kReadAttempts = 3;
// A disc end that is not known: nothing is taken to lie past it.
constexpr uint32_t kUnknownDiscEnd = std::numeric_limits<uint32_t>::max();

struct TrackBufferDeleter {
    void operator()(TRACKBUF* buffer) const;
};
using TrackBuffer = std::unique_ptr<TRACKBUF, TrackBufferDeleter>;

// A zero-filled read buffer for `frames` frames, its capacity set; null when
// memory is exhausted.
TrackBuffer allocTrackBuffer(uint32_t frames);

// Copies `frameCount` frames from `startFrame` into basePath + ".wav", whole
// or as a faded sample, 26 frames per read with three attempts each; a chunk
// that stays unreadable becomes silence of its length. The file is written
// under a temporary name and takes its final name only when complete.
// With an outcome asked for, the CRC32 of the audio written and, for a whole
// track, its AccurateRip checksums (at params.trackPlace) are computed as the
// chunks go by, on a thread of their own, and told in the outcome; without
// one, none are computed.
// Returns 0 when done or cancelled by the callback (nothing is left then), -1
// when no buffer or file could be had or a write failed (nothing is left, and
// a file that was already in the way is left untouched). A read that finds
// the disc removed or another one in the drive fails the track at once
// (Failure::DiscRemoved/DiscChanged, -1): no further read is tried and
// nothing is left.
// With a read offset the audio comes params.readOffset samples later (earlier
// when negative): each read takes one frame more and the chunk is copied from
// a byte shift inside it. Frames before frame 0 or at or after `discEnd` (the
// lead-out) are silence and never asked of the drive; the track keeps its
// length, and unreadable stretches are counted in the track's output frames.
// Without an offset the reads are exactly those described above.
// A secure read (params.secureRead) takes the same chunks from paranoia,
// which reads the track's frames (moved by the offset, inside the disc)
// overlapped, twice or more, and re-reads a stretch up to 20 times. The
// frames it had to skip or could not read are the unreadable stretches; what
// it returned for them is written: silence where the drive gave nothing,
// else data no second read confirmed; a frame that fails is read again
// params.maxRetries times at most. A cancel by the progress report stops
// after the chunk in hand; params.stopRequested stops before the next drive
// read, plain or secure.
// A verified rip (params.verify) reads the written frames a second time,
// plainly or securely as the first, with the same offset, and compares them
// (VerifiedCopy); the outcome's verify report tells the result, and a track
// whose reads never agreed somewhere is ReadsDiffer. Progress runs over both
// reads. The checksums are those of the file as committed.
int extractFrames(const CdromApi& api, HCDROM handle, uint32_t startFrame, uint32_t frameCount,
                  const RipParams& params, uint32_t discEnd = kUnknownDiscEnd);

// Big-endian frame address of a table-of-contents descriptor.
uint32_t readAddress(const uint8_t (&bytes)[4]);

class CdDrive {
  public:
    explicit CdDrive(const CdromApi& api = cdromLibraryApi());

    // The number of tracks; -1 when no drive handle was obtained, -2 when
    // the table of contents could not be read (the handle stays open).
    int open();
    // Extracts the track params.trackIndex; 0 or -1. The hidden track gets
    // no AccurateRip checksums: the database knows no track 0.
    int ripTrack(const RipParams& params);
    // The frames before the first track, when it is an audio track; 0 when
    // it starts at the disc's first frame or is data.
    uint32_t hiddenFrames() const;
    // The open disc's text (CD-Text, a sheet's titles); empty fields where
    // it has none.
    DiscText discText() const;
    // The open drive's INQUIRY answer; empty for an image.
    DriveIdentity driveIdentity() const;
    // Whether the table of contents marks the track as data (control bit 4).
    bool isDataTrack(int trackIndex) const;
    // Where the track stands among the audio tracks alone: a mixed-mode
    // disc's first track and an enhanced CD's last one are data.
    TrackPlace audioTrackPlace(int trackIndex) const;
    // Releases the handle; the library's result.
    int close();

    HCDROM handle() const { return handle_; }
    const CdromApi& api() const { return api_; }
    bool isOpen() const { return isOpen_; }
    int trackCount() const { return trackCount_; }
    const TOC& toc() const { return toc_; }
    // The path of the drive or disc image that open() took, as listed.
    const std::string& deviceName() const { return deviceName_; }

    // The run of frames of a track, ending at the next track's start or the
    // lead-out, never past the lead-out; for kHiddenTrackIndex, the frames
    // before the first track. False for an index out of range or a hidden
    // track the disc does not have.
    bool trackExtent(int trackIndex, uint32_t* startFrame, uint32_t* frameCount) const;

  private:
    HCDROM openFirstDrive();
    int countTracks() const;

    const CdromApi& api_;
    HCDROM handle_ = 0;
    TOC toc_{};
    int trackCount_ = 0;
    bool isOpen_ = false;
    std::string deviceName_;
};

}  // namespace tonvale::rip
