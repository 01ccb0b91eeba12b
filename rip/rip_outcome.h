// What became of one track's rip, for the coordination and the user: written
// whole, written with unreadable stretches (silence in their place), failed
// and why, cancelled, or skipped as a data track.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tonvale::rip {

// A run of frames that could not be read, counted from the track's start.
struct UnreadableStretch {
    uint32_t firstFrame = 0;
    uint32_t frameCount = 0;
};

// The checksums of the audio a rip wrote: the WAV's bytes after its header,
// silence in unreadable stretches included (for a sample, its last chunk
// whole, as the encoder reads it).
struct RipChecksums {
    struct AccurateRip {
        uint32_t v1 = 0;
        uint32_t v2 = 0;
    };
    uint32_t crc32 = 0;
    // Whole tracks only: a faded sample is no track the database knows.
    std::optional<AccurateRip> accurateRip;
};

// What reading a track twice or more showed (test-and-copy): how many reads
// it took, and the frames where no two reads ever agreed.
struct VerifyReport {
    int reads = 0;  // reads of the track's most re-read frame
    // Runs of frames, counted from the track's start, whose reads never
    // agreed; the file holds their first read.
    std::vector<UnreadableStretch> differing;

    bool agreed() const { return differing.empty(); }
    // "verified: 2 reads agree"; "reads differ after 22 reads: 0:01.387
    // (frame 104, 2 frames)"
    std::string describe() const;
};

struct RipOutcome {
    // ReadsDiffer: written, but some frames never read the same twice.
    enum class Result {
        Whole,
        WithUnreadableStretches,
        Failed,
        Cancelled,
        SkippedDataTrack,
        ReadsDiffer
    };
    // LoudnessNotReached: a sample that could not be measured or levelled to
    // its loudness target (its file is deleted: it must not pass for one that was).
    // DiscRemoved/DiscChanged: the drive lost its disc, or holds another one,
    // while the track was read; the run ends there (no track after it is read).
    enum class Failure {
        None,
        CannotCreateFile,
        WriteError,
        DriveError,
        LoudnessNotReached,
        DiscRemoved,
        DiscChanged
    };

    Result result = Result::Failed;
    Failure failure = Failure::DriveError;
    std::string detail;  // the system's own words for a failure ("No space left on device")
    std::vector<UnreadableStretch> unreadable;
    // Read securely: the stretches hold what paranoia returned for them
    // (silence where nothing could be read, else unverified audio).
    bool secureRead = false;
    // Present when a file was written.
    std::optional<RipChecksums> checksums;
    // Present when the track was verified by reading it again.
    std::optional<VerifyReport> verify;

    // True when a WAV file of this track was written and can be encoded.
    bool wroteFile() const {
        return result == Result::Whole || result == Result::WithUnreadableStretches ||
               result == Result::ReadsDiffer;
    }
    // True when the track failed because the disc went (removed or changed).
    bool lostTheDisc() const {
        return result == Result::Failed &&
               (failure == Failure::DiscRemoved || failure == Failure::DiscChanged);
    }
    // "written whole", "failed: cannot create the file (x.wav is read-only)",
    // "failed: the disc was removed",
    // "failed: the sample could not be brought to its loudness (No space left on device)",
    // "written with 1 unreadable stretch, silence in its place: 0:01.387 (frame 104, 26 frames)";
    // read securely, "silence or unverified audio in its place"; verified
    // with reads that never agreed, "written, but its reads differ after 22
    // reads: ..." (after the unreadable stretches when it has both)
    std::string describe() const;
};

// "the disc was removed", "the disc was changed (another disc is in the
// drive)" for a track that lost the disc; empty for any other.
std::string discLossText(const RipOutcome& outcome);

// "1:02.347": minutes, seconds and milliseconds of `frame` CD frames.
std::string frameTime(uint32_t frame);

}  // namespace tonvale::rip
