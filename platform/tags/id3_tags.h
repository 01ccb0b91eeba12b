// The ID3v2.4 tag that a music library files an MP3 by, written over
// TagLib. The interface is the standard library's only, so the encoder and
// the pipeline never see TagLib.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A chapter of the file: its title and where it starts and ends.
struct Id3Chapter {
    std::string title;
    uint32_t startMs = 0;
    uint32_t endMs = 0;

    bool operator==(const Id3Chapter&) const = default;
};

// An attached picture: the bytes of a JPEG or PNG image. The tag gives it
// the MIME type its bytes show; bytes of any other kind are left out.
struct Id3Picture {
    std::string mimeType;  // "image/jpeg", "image/png"
    std::vector<uint8_t> data;

    bool operator==(const Id3Picture&) const = default;
};

// Text is UTF-8; an empty field, or no track number (below 0), is left out
// of the tag rather than written empty. Track 0 is the audio hidden before
// track 1.
struct Id3Tags {
    std::string title;
    std::string artist;
    std::string album;
    std::string albumArtist;
    std::string composer;
    std::string year;  // a date as ID3v2.4 takes it: "1999", "1999-04", "1999-04-01"
    std::string genre;
    std::string isrc;
    std::string barcode;  // the disc's UPC/EAN
    std::string comment;
    std::string musicBrainzDiscId;
    std::string musicBrainzReleaseId;    // TXXX "MusicBrainz Album Id"
    std::string musicBrainzRecordingId;  // UFID of http://musicbrainz.org
    // The release's front cover (APIC, type 3); shared by a disc's tracks.
    std::shared_ptr<const Id3Picture> frontCover;
    int trackNumber = -1;  // below 0: none
    int trackCount = 0;    // 0: the number alone
    // ReplayGain 2.0 as players read it ("-3.21 dB", "0.988312"), in TXXX
    // frames REPLAYGAIN_TRACK_GAIN and so on.
    std::string replayGainTrackGain;
    std::string replayGainTrackPeak;
    std::string replayGainAlbumGain;
    std::string replayGainAlbumPeak;
    // One CHAP frame each, with its title, and a top-level, ordered CTOC
    // frame listing them, which players show as the file's chapters.
    std::vector<Id3Chapter> chapters;

    bool operator==(const Id3Tags&) const = default;
};

// Gives the MP3 file at `path` an ID3v2.4 tag holding `tags` (and no other
// tag), in front of its MPEG data. The MPEG data is left byte for byte as it
// was, so the encoder's Info/Xing frame stays valid. False, with `problem`
// saying why, when the file cannot be read or written, or its MPEG data did
// not come through unchanged (a disk that filled while the tag went in).
// The problem does not repeat the path.
bool writeId3Tags(const std::string& path, const Id3Tags& tags, std::string* problem);
