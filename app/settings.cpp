#include "settings.h"

#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "app/coordination/rip_settings.h"
#include "app/resources/string_table.h"
#include "lookup/disc_lookup.h"
#include "lookup/service_urls.h"

using namespace tonvale::coordination;
using namespace tonvale::common;

// Section and key names are case-insensitive, values are trimmed, and keys keep
// the order in which they were read or added, as with Windows INI files.
class CSimpleIniDocument : public CSimpleIniA {
  public:
    CSimpleIniDocument() : CSimpleIniA(/*isUtf8=*/true, /*multiKey=*/false, /*multiLine=*/false) {}
};

namespace {

constexpr const char* kDefaultBeginDir = "./";

// The servers' keys, in the order they are added to the file, each with its
// field and the public server it stands for.
struct ServerKey {
    const char* key;
    std::string Settings::*field;
    const char* fallback;
};
const ServerKey kServerKeys[] = {
    {"MusicBrainzServer", &Settings::MusicBrainzServer, tonvale::lookup::kDefaultMusicBrainzServer},
    {"GnudbServer", &Settings::GnudbServer, tonvale::lookup::kDefaultGnudbServer},
    {"CoverArtServer", &Settings::CoverArtServer, tonvale::lookup::kDefaultCoverArtServer},
    {"AccurateRipServer", &Settings::AccurateRipServer, tonvale::lookup::kDefaultAccurateRipServer},
};

bool isCommentOrBlank(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == ';' || line[first] == '#';
}

// Comment lines at the very end of the file belong to no entry, so the INI
// library would drop them on save; they are put back by hand. Lines end where
// the library ends them, at a line feed or a lone carriage return: "#\rKey=1"
// is a comment and an entry, which must not come back after the section the
// save writes last.
std::string trailingCommentsOf(const std::string& contents) {
    std::string tail;
    for (size_t start = 0; start < contents.size();) {
        const size_t end = std::min(contents.find_first_of("\r\n", start), contents.size());
        const std::string line = contents.substr(start, end - start);
        if (isCommentOrBlank(line)) {
            tail += line + "\n";
        } else {
            tail.clear();
        }
        start = end + 1;
    }
    return tail.find_first_of(";#") == std::string::npos ? std::string() : tail;
}

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// A MusicBrainz disc ID is 28 characters of A-Z, a-z, 0-9, '.', '_' and
// '-'; a release MBID lower-case hex digits and '-'. Anything else, in a key
// or a value, could end the entry early or start a section.
bool isDiscIdText(const std::string& text) {
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

bool isReleaseIdText(const std::string& text) {
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    });
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// UTF-16 text after its byte-order mark, as UTF-8. Nothing when it does not
// decode: an odd number of bytes, or a surrogate without its partner (the
// decoder passes those through; the stateless UTF-8 encoder reports them).
std::optional<std::string> utf16ToUtf8(const QByteArray& bytes, QStringConverter::Encoding from) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    QStringDecoder decoder(from);  // skips the byte-order mark
    const QString text = decoder.decode(bytes);
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray utf8 = encoder.encode(text);
    if (decoder.hasError() || encoder.hasError()) {
        return std::nullopt;
    }
    return utf8.toStdString();
}

// The permission bits of a mode, as Qt names them.
QFileDevice::Permissions permissionsOf(unsigned mode) {
    using P = QFileDevice;
    const std::pair<unsigned, QFileDevice::Permission> bits[] = {
        {S_IRUSR, P::ReadOwner}, {S_IWUSR, P::WriteOwner}, {S_IXUSR, P::ExeOwner},
        {S_IRGRP, P::ReadGroup}, {S_IWGRP, P::WriteGroup}, {S_IXGRP, P::ExeGroup},
        {S_IROTH, P::ReadOther}, {S_IWOTH, P::WriteOther}, {S_IXOTH, P::ExeOther},
    };
    QFileDevice::Permissions permissions;
    for (const auto& [bit, permission] : bits) {
        permissions.setFlag(permission, (mode & bit) != 0);
    }
    return permissions;
}

// Writes `bytes` over the existing file without replacing it, for a folder
// that takes no new entries. The room for a longer text is reserved first, so
// that a full disk leaves the file as it was rather than cut off.
bool writeInPlace(const std::string& path, const std::string& bytes) {
    QFile file(QFile::decodeName(path.c_str()));
    // ReadWrite, as WriteOnly alone would empty the file on opening.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        return false;
    }
    const qint64 size = static_cast<qint64>(bytes.size());
    if (size > file.size()) {
        const int error = ::posix_fallocate(file.handle(), 0, size);
        if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
            return false;
        }
    }
    return file.write(bytes.data(), size) == size && file.resize(size) && file.flush() &&
           ::fsync(file.handle()) == 0;
}

}  // namespace

Settings::Settings()
    : BeginDir(kDefaultBeginDir),
      Prefix(strings::text(strings::IDS_DEFAULT_PREFIX)),
      Fade(strings::text(strings::IDS_DEFAULT_FADE)),
      Sample(strings::text(strings::IDS_DEFAULT_SAMPLE)),
      Bitrate(strings::text(strings::IDS_DEFAULT_BITRATE)),
      Maxrate(strings::text(strings::IDS_DEFAULT_MAXRATE)),
      MusicBrainzServer(tonvale::lookup::kDefaultMusicBrainzServer),
      GnudbServer(tonvale::lookup::kDefaultGnudbServer),
      CoverArtServer(tonvale::lookup::kDefaultCoverArtServer),
      AccurateRipServer(tonvale::lookup::kDefaultAccurateRipServer),
      document_(std::make_unique<CSimpleIniDocument>()) {}

Settings::~Settings() = default;

void Settings::setFile(const std::string& name) {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    // Without a current directory there is no file to use; load then keeps
    // the defaults and save writes nothing.
    iniPath = error ? std::string() : directory.string() + "/" + name;
}

void Settings::readFile() {
    document_ = std::make_unique<CSimpleIniDocument>();
    trailingComments_.clear();
    fileState_ = FileState::Missing;
    encoding_ = Encoding::Utf8;
    crlf_ = false;
    fileMode_ = 0;
    fileBytes_.clear();
    if (iniPath.empty()) {
        return;
    }
    struct stat info {};
    if (::stat(iniPath.c_str(), &info) != 0) {
        // A dangling link counts as missing: the save creates its target.
        fileState_ = errno == ENOENT ? FileState::Missing : FileState::Unreadable;
        return;
    }
    fileState_ = FileState::Unreadable;
    QFile file(QFile::decodeName(iniPath.c_str()));
    // Only a regular file: opening a FIFO would wait for a writer.
    if (!S_ISREG(info.st_mode) || !file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return;
    }

    std::optional<std::string> text;
    if (bytes.startsWith("\xFF\xFE")) {
        encoding_ = Encoding::Utf16Le;
        text = utf16ToUtf8(bytes, QStringConverter::Utf16LE);
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding_ = Encoding::Utf16Be;
        text = utf16ToUtf8(bytes, QStringConverter::Utf16BE);
    } else if (bytes.startsWith(kUtf8Bom)) {
        encoding_ = Encoding::Utf8Bom;
        text = bytes.mid(3).toStdString();
    } else {
        // Bytes that are not UTF-8 pass through the INI library unchanged.
        text = bytes.toStdString();
    }
    // The INI library stops at a NUL, so the rest of the file would be lost.
    if (!text || text->find('\0') != std::string::npos) {
        return;
    }

    fileState_ = FileState::Read;
    fileMode_ = info.st_mode & 0777;
    fileBytes_ = bytes.toStdString();
    const size_t firstBreak = text->find('\n');
    crlf_ = firstBreak != std::string::npos && firstBreak > 0 && (*text)[firstBreak - 1] == '\r';
    *text = replaceAll(std::move(*text), "\r\n", "\n");
    document_->LoadData(*text);
    trailingComments_ = trailingCommentsOf(*text);
}

std::string Settings::toFileBytes(std::string text) const {
    if (crlf_) {
        text = replaceAll(std::move(text), "\n", "\r\n");
    }
    switch (encoding_) {
        case Encoding::Utf8:
            // A text that starts with the bytes of a byte-order mark (a key
            // of odd bytes before the first section) would be read back as
            // UTF-16 or lose them; a blank line first keeps it UTF-8 as read.
            if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
                text.starts_with(kUtf8Bom)) {
                return (crlf_ ? "\r\n" : "\n") + text;
            }
            return text;
        case Encoding::Utf8Bom:
            return kUtf8Bom + text;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            // Written back as it came, so that the editor that wrote it reads
            // it the same way.
            QStringEncoder encoder(encoding_ == Encoding::Utf16Le ? QStringConverter::Utf16LE
                                                                  : QStringConverter::Utf16BE,
                                   QStringConverter::Flag::WriteBom);
            return QByteArray(encoder.encode(QString::fromUtf8(text))).toStdString();
        }
    }
    return text;
}

void Settings::load() {
    setSection(kSectionName);
    setFile(kFileName);
    readFile();
    // The folder is kept whole even when longer than its field: cut, it
    // would name a parent the user never chose. The window refuses to start
    // with it and says why; the value goes back to the file as it was.
    BeginDir = readText("BeginDir", BeginDir);
    Prefix = cut(readText("Prefix", Prefix), kPrefixChars);
    Fade = cut(readText("Fade", Fade), kNumberChars);
    Sample = cut(readText("Sample", Sample), kNumberChars);
    Bitrate = cut(readText("Bitrate", Bitrate), kNumberChars);
    Maxrate = cut(readText("Maxrate", Maxrate), kNumberChars);
    FullTrack = readBool("FullTrack", FullTrack);
    VariableRate = readBool("VariableRate", VariableRate);
    KeepWAV = readBool("KeepWAV", KeepWAV);
    ReadOffset = readInt("ReadOffset", ReadOffset);
    WriteLog = readBool("WriteLog", WriteLog);
    SecureRead = readBool("SecureRead", SecureRead);
    WriteTags = readBool("WriteTags", WriteTags);
    WritePlaylist = readBool("WritePlaylist", WritePlaylist);
    SampleStart = cut(readText("SampleStart", SampleStart), kNumberChars);
    FadeIn = readInt("FadeIn", FadeIn);
    SampleLoudness = cut(readText("SampleLoudness", SampleLoudness), kNumberChars);
    SampleReel = readBool("SampleReel", SampleReel);
    // A value that is no number is left to the front end's default rather
    // than read as 0, which would mean one encoder per core.
    const std::string jobs = readText("EncodeJobs", "");
    const size_t digit = jobs.find_first_not_of(" \t+");
    if (digit != std::string::npos && jobs[digit] >= '0' && jobs[digit] <= '9') {
        EncodeJobs = readInt("EncodeJobs", 0);
    }
    RunStatus = readBool("RunStatus", RunStatus);
    HiddenTrack = readBool("HiddenTrack", HiddenTrack);
    Verify = readBool("Verify", Verify);
    // Read as 0 ("never again"), a value that is no number would cost the
    // rip every frame that fails once.
    const std::string retries = readText("MaxRetries", "");
    if (!retries.empty() && retries.size() <= 4 &&
        retries.find_first_not_of("0123456789") == std::string::npos &&
        std::stoi(retries) <= tonvale::rip::kMostMaxRetries) {
        MaxRetries = std::stoi(retries);
    }
    Lookup = readBool("Lookup", Lookup);
    Cover = readBool("Cover", Cover);
    // A server the lookups could not use would fail every request: the
    // public one is asked instead.
    const auto serverOr = [](const std::string& url, const std::string& fallback) {
        return tonvale::lookup::isServerUrl(url) ? url : fallback;
    };
    MusicBrainzServer = serverOr(readText("MusicBrainzServer", ""), MusicBrainzServer);
    GnudbServer = serverOr(readText("GnudbServer", ""), GnudbServer);
    CoverArtServer = serverOr(readText("CoverArtServer", ""), CoverArtServer);
    AccurateRipServer = serverOr(readText("AccurateRipServer", ""), AccurateRipServer);
    ReadOffsetKeyPresent = document_->GetValue(section.c_str(), "ReadOffset", nullptr) != nullptr;
    // A value that is no number is no offset found: the drive is read as if
    // the key were not there, rather than with 0.
    DriveOffsets.clear();
    CSimpleIniA::TNamesDepend keys;
    document_->GetAllKeys(kDriveOffsetsSection, keys);
    for (const auto& key : keys) {
        std::string_view value = document_->GetValue(kDriveOffsetsSection, key.pItem, "");
        if (value.starts_with('+')) {
            value.remove_prefix(1);
        }
        int offset = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), offset);
        if (error == std::errc() && end == value.data() + value.size()) {
            DriveOffsets[key.pItem] = offset;
        }
    }
    Releases.clear();
    keys.clear();
    document_->GetAllKeys(kReleasesSection, keys);
    for (const auto& key : keys) {
        const std::string value = document_->GetValue(kReleasesSection, key.pItem, "");
        if (isDiscIdText(key.pItem) && isReleaseIdText(value)) {
            Releases[key.pItem] = value;
        }
    }
}

bool Settings::mayWrite() const {
    // Never write over what could not be read: the user's values are in it.
    // The owner took the write permission away; root could write anyway.
    return fileState_ != FileState::Unreadable &&
           !(fileState_ == FileState::Read && (fileMode_ & 0222) == 0);
}

bool Settings::rememberDriveOffset(const std::string& modelKey, int offset) {
    if (iniPath.empty() || modelKey.empty()) {
        return false;
    }
    readFile();
    if (!mayWrite()) {
        return false;
    }
    document_->SetValue(kDriveOffsetsSection, modelKey.c_str(), std::to_string(offset).c_str());
    if (!writeDocument()) {
        return false;
    }
    DriveOffsets[modelKey] = offset;
    return true;
}

bool Settings::rememberRelease(const std::string& discId, const std::string& releaseId) {
    if (iniPath.empty() || !isDiscIdText(discId) || !isReleaseIdText(releaseId)) {
        return false;
    }
    readFile();
    if (!mayWrite()) {
        return false;
    }
    document_->SetValue(kReleasesSection, discId.c_str(), releaseId.c_str());
    if (!writeDocument()) {
        return false;
    }
    Releases[discId] = releaseId;
    return true;
}

bool Settings::save() {
    if (iniPath.empty()) {
        return false;
    }
    // Read the file again so that edits made to it during the run survive.
    readFile();
    if (!mayWrite()) {
        return false;
    }
    writeText("BeginDir", BeginDir);
    writeText("Prefix", Prefix);
    writeText("Fade", Fade);
    writeText("Sample", Sample);
    writeText("Bitrate", Bitrate);
    writeText("Maxrate", Maxrate);
    writeBool("FullTrack", FullTrack);
    writeBool("VariableRate", VariableRate);
    writeBool("KeepWAV", KeepWAV);
    // A file without a later key keeps its nine keys alone while the value
    // is the default; one that has it gets it back where it stands.
    const auto hasKey = [&](const char* key) {
        return document_->GetValue(section.c_str(), key, nullptr) != nullptr;
    };
    if (ReadOffset != 0 || hasKey("ReadOffset")) {
        writeInt("ReadOffset", ReadOffset);
    }
    if (SecureRead || hasKey("SecureRead")) {
        writeBool("SecureRead", SecureRead);
    }
    if (!WriteLog || hasKey("WriteLog")) {
        writeBool("WriteLog", WriteLog);
    }
    if (!WriteTags || hasKey("WriteTags")) {
        writeBool("WriteTags", WriteTags);
    }
    if (!WritePlaylist || hasKey("WritePlaylist")) {
        writeBool("WritePlaylist", WritePlaylist);
    }
    if (SampleStart != "0" || hasKey("SampleStart")) {
        writeText("SampleStart", SampleStart);
    }
    if (FadeIn != 0 || hasKey("FadeIn")) {
        writeInt("FadeIn", FadeIn);
    }
    if (!SampleLoudness.empty() || hasKey("SampleLoudness")) {
        writeText("SampleLoudness", SampleLoudness);
    }
    if (SampleReel || hasKey("SampleReel")) {
        writeBool("SampleReel", SampleReel);
    }
    // The window's default is one encoder.
    if (EncodeJobs && (*EncodeJobs != 1 || hasKey("EncodeJobs"))) {
        writeInt("EncodeJobs", *EncodeJobs);
    }
    if (RunStatus || hasKey("RunStatus")) {
        writeBool("RunStatus", RunStatus);
    }
    if (HiddenTrack || hasKey("HiddenTrack")) {
        writeBool("HiddenTrack", HiddenTrack);
    }
    if (Verify || hasKey("Verify")) {
        writeBool("Verify", Verify);
    }
    if (MaxRetries != tonvale::rip::kDefaultMaxRetries || hasKey("MaxRetries")) {
        writeInt("MaxRetries", MaxRetries);
    }
    if (!Lookup || hasKey("Lookup")) {
        writeBool("Lookup", Lookup);
    }
    if (!Cover || hasKey("Cover")) {
        writeBool("Cover", Cover);
    }
    // A value that is no server address is the user's to mend: it stays as
    // written while the field holds the default it stood for.
    for (const ServerKey& server : kServerKeys) {
        const std::string& url = this->*server.field;
        if (url != server.fallback ||
            (hasKey(server.key) && tonvale::lookup::isServerUrl(readText(server.key, "")))) {
            writeText(server.key, url);
        }
    }
    return writeDocument();
}

bool Settings::writeDocument() {
    std::string text;
    if (document_->Save(text) < 0) {
        return false;
    }
    const std::string bytes = toFileBytes(text + trailingComments_);
    if (fileState_ == FileState::Read && bytes == fileBytes_) {
        return true;
    }

    // QSaveFile writes to a new file beside the target (a link is followed),
    // made exclusively under a random name or without a name at all, and
    // renames it over the target, so that a failed write never leaves a
    // cut-off settings file and no file in its way is used.
    QSaveFile file(QFile::decodeName(iniPath.c_str()));
    if (file.open(QIODevice::WriteOnly)) {
        // QSaveFile copies the mode as QFileInfo sees it, where the user's
        // bits are what access() allows: for root that adds the owner's read
        // and write bits. The mode bits themselves are set instead.
        if (fileState_ == FileState::Read) {
            file.setPermissions(permissionsOf(fileMode_));
        }
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                static_cast<qint64>(bytes.size()) &&
            file.commit()) {
            return true;
        }
    }
    // No new entry could be made or put in place: the existing file, if any,
    // takes the text where it is.
    return fileState_ == FileState::Read && writeInPlace(iniPath, bytes);
}

std::string Settings::readText(const char* key, const std::string& fallback) const {
    const char* value = document_->GetValue(section.c_str(), key, nullptr);
    return value && *value ? std::string(value) : fallback;
}

int Settings::readInt(const char* key, int fallback) const {
    const char* value = document_->GetValue(section.c_str(), key, nullptr);
    if (!value) {
        return fallback;
    }
    std::string_view text(value);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    (void)end;
    return error == std::errc() ? number : 0;
}

bool Settings::readBool(const char* key, bool fallback) const {
    return readInt(key, fallback ? 1 : 0) == 1;
}

void Settings::writeText(const char* key, const std::string& value) {
    // A line break would end the entry early and the rest of the value would
    // be read back as keys or sections of their own, so the value is cut at
    // its first CR or LF.
    const std::string firstLine = value.substr(0, value.find_first_of("\r\n"));
    document_->SetValue(section.c_str(), key, firstLine.c_str());
}

void Settings::writeInt(const char* key, int value) {
    writeText(key, std::to_string(value));
}

void Settings::writeBool(const char* key, bool value) {
    writeInt(key, value ? 1 : 0);
}

std::string Settings::cut(const std::string& text, int maxChars) {
    int chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsCharacter && ++chars > maxChars) {
            return text.substr(0, i);
        }
    }
    return text;
}

RipSettings Settings::ripSettings() const {
    RipSettings rip;
    rip.beginDir = BeginDir;
    rip.prefix = Prefix;
    rip.sample = Sample;
    rip.fade = Fade;
    rip.bitrate = Bitrate;
    rip.maxRate = Maxrate;
    rip.fullTrack = FullTrack;
    rip.variableRate = VariableRate;
    rip.keepWav = KeepWAV;
    rip.readOffset = ReadOffset;
    rip.readOffsetSource = ReadOffsetKeyPresent ? tonvale::pipeline::ReadOffsetSource::SettingsKey
                                                : tonvale::pipeline::ReadOffsetSource::None;
    rip.driveOffsets.insert(DriveOffsets.begin(), DriveOffsets.end());
    rip.rememberedReleases = Releases;
    rip.writeLog = WriteLog;
    rip.secureRead = SecureRead;
    rip.verify = Verify;
    rip.maxRetries = MaxRetries;
    rip.writeTags = WriteTags;
    rip.writePlaylist = WritePlaylist;
    rip.sampleStart = SampleStart;
    rip.fadeIn = FadeIn;
    rip.sampleLoudness = SampleLoudness;
    rip.sampleReel = SampleReel;
    rip.encodeJobs = EncodeJobs.value_or(1);
    rip.hiddenTrack = HiddenTrack;
    rip.lookup = Lookup;
    rip.cover = Cover;
    rip.musicBrainzServer = MusicBrainzServer;
    rip.gnudbServer = GnudbServer;
    rip.coverArtServer = CoverArtServer;
    rip.accurateRipServer = AccurateRipServer;
    return rip;
}
