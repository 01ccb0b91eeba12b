// The user's choices between runs, kept in Tonvale.ini in the directory that
// is current at start-up. Loaded once before the window is created, saved once
// after the event loop ends; in between the window edits the fields in memory.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "rip/cd_drive.h"

class CSimpleIniDocument;
namespace tonvale::coordination {
struct RipSettings;
}

class Settings {
  public:
    // Field capacities in characters, as the panel limits typing.
    static constexpr int kPathChars = 259;
    static constexpr int kPrefixChars = 64;
    static constexpr int kNumberChars = 9;
    static constexpr const char* kFileName = "Tonvale.ini";
    static constexpr const char* kSectionName = "Settings";
    // Read offsets found by --find-offset, one key per drive model
    // ("VENDOR MODEL=667"), in a section of their own.
    static constexpr const char* kDriveOffsetsSection = "DriveOffsets";
    // The release the user took for a disc that several releases carry, one
    // key per MusicBrainz disc ID ("<disc ID>=<release MBID>").
    static constexpr const char* kReleasesSection = "Releases";

    // Every field gets its default; the texts come from the string table.
    Settings();
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Fixes the file to <current directory>/Tonvale.ini and reads the nine
    // keys and the later ones (ReadOffset, SecureRead, WriteLog,
    // WriteTags, WritePlaylist, SampleStart, FadeIn, SampleLoudness, SampleReel, EncodeJobs,
    // RunStatus, HiddenTrack, Verify, MaxRetries, Lookup, Cover, MusicBrainzServer, GnudbServer,
    // CoverArtServer, AccurateRipServer). A missing file or key, or an empty text value,
    // keeps the default.
    // Values longer than their field are cut to the field, but for BeginDir, which is kept whole.
    // The file is read as UTF-8 (a byte-order mark is allowed) or as UTF-16 with a byte-order mark.
    // A file that is not text (a NUL character, broken UTF-16, not a regular file, not readable)
    // gives the defaults, and `save` leaves it be.
    void load();

    // Writes the nine keys, then each later key when the file has it or it is
    // not its default, into the file fixed by `load`, keeping the file's other sections, keys and
    // comments, its encoding (UTF-8 with or without a byte-order mark, or UTF-16 in the byte order
    // of its mark), its line breaks (LF or CRLF) and its mode. A symbolic link is followed and
    // stays a link. The new contents go to a fresh file beside the target that then replaces it;
    // where the folder takes no new entries, the existing file is written in place instead. Returns
    // whether the file now holds the fields. It is left as it was, and false returned, when it is
    // not text (see `load`), has no write permission bit, or cannot be written at all.
    bool save();

    // Keeps `offset` as the read offset of drives of model `modelKey`
    // (DriveIdentity::modelKey) in the [DriveOffsets] section and writes the
    // file at once: only that key changes, the rest of the file stays as it
    // is on disk, and a file `save` would leave be is left be (false).
    bool rememberDriveOffset(const std::string& modelKey, int offset);
    // Keeps `releaseId` as the release of disc `discId` in the [Releases]
    // section, written at once as rememberDriveOffset writes its key. An ID
    // of characters that neither kind of ID has is refused (false).
    bool rememberRelease(const std::string& discId, const std::string& releaseId);

    void setSection(const std::string& name) { section = name; }
    // iniPath = current directory + "/" + name.
    void setFile(const std::string& name);

    // Key access on the file's contents as last read by `load` or `save`.
    // readText: the stored value, or `fallback` when the key is missing or
    // empty. readInt: the leading decimal number of the value (0 if it has
    // none), `fallback` when the key is missing. readBool: true exactly when
    // readInt gives 1. The write operations take effect on disk at `save`;
    // writeText keeps only the first line of a value.
    std::string readText(const char* key, const std::string& fallback) const;
    int readInt(const char* key, int fallback) const;
    bool readBool(const char* key, bool fallback) const;
    void writeText(const char* key, const std::string& value);
    void writeInt(const char* key, int value);
    void writeBool(const char* key, bool value);

    // What a rip starts from: the fields as they stand.
    tonvale::coordination::RipSettings ripSettings() const;

    // `text` cut to at most `maxChars` characters (UTF-8 code points).
    static std::string cut(const std::string& text, int maxChars);

    std::string iniPath;
    std::string section;
    std::string BeginDir;
    std::string Prefix;
    std::string Fade;
    std::string Sample;
    std::string Bitrate;
    std::string Maxrate;
    bool FullTrack = false;
    bool VariableRate = false;
    bool KeepWAV = false;
    // Keys after the nine: read at load, written back at save when the file
    // has them or they differ from their default.
    int ReadOffset = 0;  // samples; the window shows no field for it
    // Rips read through paranoia (RipParams::secureRead); no field either.
    bool SecureRead = false;
    bool WriteLog = true;       // the rip log beside the files
    bool WriteTags = true;      // an ID3 tag on every MP3
    bool WritePlaylist = true;  // the run's playlist beside the files
    // Previews: where samples start ("auto" or seconds), their fade-in, the
    // loudness they are brought to (LUFS; empty or "off" for none) and the
    // sampler reel.
    std::string SampleStart = "0";
    int FadeIn = 0;
    std::string SampleLoudness;
    bool SampleReel = false;
    // Encode workers at once, 0 one per core; no field shows it. Absent
    // (no key, or one that is no number from 0 up) each front end takes its
    // own default: the window 1, the batch mode one per core.
    std::optional<int> EncodeJobs;
    // The window's status bar tells the run: the folder it writes into, the
    // time left, and at its end how it went, with the folder and the log
    // offered in the window's menu. Off, the status bar shows the controls'
    // hints alone.
    bool RunStatus = false;
    // Audio before track 1 that is not silence is ripped as track 0.
    bool HiddenTrack = false;
    // Every track read twice and compared, stretches that differ read
    // again (RipParams::verify); no field shows it.
    bool Verify = false;
    // How often a secure rip reads a frame that failed again before it
    // gives it up (RipParams::maxRetries); no field shows it. A value that
    // is no number from 0 to kMostMaxRetries keeps the default.
    int MaxRetries = tonvale::rip::kDefaultMaxRetries;
    // Whether the network is asked what the disc is, whether the release's
    // front cover is fetched, and the servers asked (no field shows them).
    // A server value that is no http:// or https:// address keeps the
    // default, and stays in the file as the user wrote it.
    bool Lookup = true;
    bool Cover = true;
    std::string MusicBrainzServer;
    std::string GnudbServer;
    std::string CoverArtServer;
    std::string AccurateRipServer;
    // Whether the file has a ReadOffset key, whatever its value.
    bool ReadOffsetKeyPresent = false;
    // The [DriveOffsets] section: a read offset per drive model, found by
    // --find-offset. Used where the run gives no --offset; see
    // ReadOffsetSource for how it goes with ReadOffset.
    std::map<std::string, int> DriveOffsets;
    // The [Releases] section: the window takes the release kept for a disc
    // without asking again. The batch mode does not use it.
    std::map<std::string, std::string> Releases;

  private:
    enum class FileState { Missing, Unreadable, Read };
    enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };

    void readFile();
    // `text` (UTF-8, LF line breaks) in the file's encoding and line breaks.
    std::string toFileBytes(std::string text) const;
    // Whether the file as last read may be written over.
    bool mayWrite() const;
    // Puts the document in place of the file; see `save`.
    bool writeDocument();

    std::unique_ptr<CSimpleIniDocument> document_;
    std::string trailingComments_;  // comment lines after the last entry
    // What the last read found; the fields below hold for FileState::Read.
    FileState fileState_ = FileState::Missing;
    Encoding encoding_ = Encoding::Utf8;
    bool crlf_ = false;
    unsigned fileMode_ = 0;  // permission bits
    std::string fileBytes_;
};
