// The value records that describe the pipeline's work: one RipRequest per
// press of Start, one TrackJob per track of its disc. Every holder keeps its
// own copy; the one thing copies share is a split track's SplitEncode, which
// guards itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lookup/disc_lookup.h"
#include "platform/cdrom/disc_text.h"
#include "platform/cdrom/drive_identity.h"
#include "platform/tags/id3_tags.h"
#include "rip/disc_ids.h"
#include "rip/hidden_audio.h"
#include "track_names.h"
#include "track_options.h"

namespace tonvale::pipeline {

// One track's work: its request's options (TrackOptions), and its own name,
// tag and text.
struct TrackJob : TrackOptions {
    int32_t requestIndex = -1;
    int32_t trackIndex = -1;
    std::string basePath = "Unknown";  // output path without extension
    // The tag the MP3 gets; none: the encoder's output alone.
    std::optional<Id3Tags> tags = std::nullopt;
    std::string reelBasePath;  // the run's sampler reel, without extension
    // The track's title and performer (else the disc's) from the disc's
    // text, which name its chapter in the reel; empty where there is none.
    TrackNameFields text;
    // A segment of the track's encode shared out among the encoders
    // (split_encode.h): which one, of which split; none for the whole track.
    std::shared_ptr<class SplitEncode> split;
    size_t segment = 0;

    void set(int32_t requestIndex, int32_t trackIndex, std::string basePath, bool fullTrack,
             int32_t sampleSecs, int32_t fadeSecs, int32_t bitrate, int32_t maxRate,
             bool variableRate, bool keepWav, int32_t readOffset = 0, bool secureRead = false);
};

// The disc a request rips, as the rip worker found it on opening the drive.
struct DiscDescription {
    std::string source;   // the drive or disc image, as listed
    DriveIdentity drive;  // the drive's INQUIRY answer; empty for an image
    tonvale::rip::DiscToc toc;
    DiscText text;              // UTF-8; empty fields where the disc has no text
    std::string musicBrainzId;  // empty when the table of contents has none
    // What lies before track 1, when the request asked for the hidden track
    // (None when it did not, or the disc has nothing there).
    tonvale::rip::HiddenAudio hiddenAudio = tonvale::rip::HiddenAudio::None;
    // What the network said about the disc (its text is in `text` too);
    // empty when the request did not look it up.
    tonvale::lookup::LookupResult lookup;
};

// Where a request's read offset came from. An offset given for the run wins;
// else one found earlier for the drive's model; else the settings file's
// ReadOffset key; else there is none.
enum class ReadOffsetSource { None, Given, SettingsKey, DriveModel };

// "given with --offset", "the ReadOffset key", "found earlier for this
// drive model", "none", as the rip log says it.
const char* describeReadOffsetSource(ReadOffsetSource source);

// What one press of Start asks: the options of every track (TrackOptions),
// how the files are named, and what else the run writes.
struct RipRequest : TrackOptions {
    int32_t requestIndex = -1;
    std::string basePath = "Unknown";  // output directory + separator + prefix
    // Each MP3 gets an ID3 tag from the disc's text and table of contents.
    bool writeTags = false;
    // Names from a template (track_names.h): the folder, the prefix and the
    // template apart. An empty template keeps the names of old: `basePath`
    // followed by the track number.
    std::string outputDir;
    std::string prefix;
    std::string nameTemplate;
    // False: the rip worker starts nothing when a file the run would write
    // is already there, and lists those files in `filesInTheWay`.
    bool replaceFiles = true;
    std::vector<std::string> filesInTheWay;
    // The run writes its rip log and its playlist: files that may be in the
    // way as well.
    bool writeLog = false;
    bool writePlaylist = false;
    // Audio before track 1 (not silence) is ripped as track 0, ahead of
    // the others: its job has trackIndex kHiddenTrackIndex.
    bool ripHiddenTrack = false;
    // What to ask the network about the disc once it is open (see
    // lookup/disc_lookup.h); enabled = false asks nothing.
    tonvale::lookup::LookupOptions lookup;
    std::vector<TrackJob> jobs;
    DiscDescription disc;  // filled with `jobs`
    // Where `readOffset` came from, and the offsets found earlier per drive
    // model (DriveIdentity::modelKey), which the rip worker looks the drive
    // up in once it knows it.
    ReadOffsetSource readOffsetSource = ReadOffsetSource::None;
    std::map<std::string, int32_t> driveOffsets;

    // Takes the offset found earlier for `drive`'s model, unless the run was
    // given one: see ReadOffsetSource. Call before the jobs are made.
    void takeDriveOffset(const DriveIdentity& drive);

    // Sets the index, the base path and every option but `preview`; the
    // rest (`jobs` among them) keeps what it holds.
    void set(int32_t requestIndex, std::string basePath, bool fullTrack, int32_t sampleSecs,
             int32_t fadeSecs, int32_t bitrate, int32_t maxRate, bool variableRate, bool keepWav,
             int32_t readOffset = 0, bool secureRead = false);

    // The job of track `trackIndex`: the request's options, its base path
    // followed by the 1-based track number (or the template's name), and its
    // tag when asked for.
    TrackJob jobForTrack(int32_t trackIndex) const;
    // The jobs of tracks 0..trackCount-1, as jobForTrack makes them, the
    // names worked out once for all; with `withHiddenTrack`, first the job of
    // the audio before track 1: number 0 in its name and tag, named after
    // the others so that theirs stay as they are.
    std::vector<TrackJob> jobsForTracks(int32_t trackCount, bool withHiddenTrack = false) const;
    // The sampler reel's path without extension, as the jobs get it:
    // "<base path>-reel", or with " (2)" when a track's name has that.
    std::string sampleReelBasePath() const;
    // The run's own files, named after the prefix in the output folder:
    // "<base path>.log" and "<base path>.m3u8".
    std::string logPath() const { return basePath + ".log"; }
    std::string playlistPath() const { return basePath + ".m3u8"; }
    // The looked-up front cover's file in the output folder: "cover.jpg", or
    // "cover.png" when its bytes are a PNG; empty when the lookup found no
    // cover, or bytes that are neither.
    std::string coverPath() const;
    // The files the run writes beside its tracks' when its end comes: the
    // log and the playlist when asked for, the cover when one was found.
    std::vector<std::string> runFilesBesideTracks() const;

  private:
    // The names the template gives the disc's tracks; none without one.
    std::vector<std::string> templateNames(int32_t trackCount) const;
    std::string reelBasePathBeside(const std::vector<std::string>& names) const;
    // The template's name for the hidden track, beside the other tracks'.
    std::string hiddenTrackName(const std::vector<std::string>& names) const;
};

// The application's list of started requests. It only grows during a run, so
// a (requestIndex, trackIndex) pair stays valid until the program ends.
using RequestList = std::vector<RipRequest>;

}  // namespace tonvale::pipeline
