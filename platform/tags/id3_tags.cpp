#include "id3_tags.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "image_kind.h"

namespace {

constexpr long kId3HeaderBytes = 10;

// TagLib reports through a process-wide listener that prints to the
// terminal in debug builds; its failures reach us as return values.
class QuietListener final : public TagLib::DebugListener {
  public:
    void printMessage(const TagLib::String&) override {}
};

void quietTagLib() {
    static QuietListener listener;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The MPEG data of a file: what follows a leading ID3v2 tag, if any.
struct MpegData {
    uint64_t offset = 0;
    uint64_t bytes = 0;
    uLong crc = 0;
    int id3Version = 0;  // of the leading tag; 0 without one
};

// The size of an ID3v2 tag from its header: four 7-bit bytes, plus the
// header and a footer when the flags say it has one.
std::optional<uint64_t> id3TagBytes(const unsigned char* header) {
    if (std::memcmp(header, "ID3", 3) != 0) {
        return std::nullopt;
    }
    uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        size = size * 128 + (header[i] & 0x7F);
    }
    const bool footer = (header[5] & 0x10) != 0;
    return size + kId3HeaderBytes + (footer ? kId3HeaderBytes : 0);
}

// Finds and checksums the MPEG data of the file at `path`; nothing when it
// cannot be read.
std::optional<MpegData> readMpegData(const std::string& path, std::string* problem) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *problem = std::strerror(errno);
        return std::nullopt;
    }
    MpegData data;
    unsigned char header[kId3HeaderBytes];
    if (std::fread(header, 1, sizeof header, file.get()) == sizeof header) {
        if (const auto tagBytes = id3TagBytes(header)) {
            data.offset = *tagBytes;
            data.id3Version = header[3];
        }
    }
    if (std::fseek(file.get(), static_cast<long>(data.offset), SEEK_SET) != 0) {
        *problem = std::strerror(errno);
        return std::nullopt;
    }
    data.crc = crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> block(1 << 16);
    size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
        data.crc = crc32(data.crc, block.data(), static_cast<uInt>(got));
        data.bytes += got;
    }
    if (std::ferror(file.get())) {
        *problem = std::strerror(errno);
        return std::nullopt;
    }
    return data;
}

void addText(TagLib::ID3v2::Tag& tag, const char* id, const std::string& value) {
    if (value.empty()) {
        return;
    }
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(TagLib::ByteVector(id),
                                                                          TagLib::String::UTF8);
    frame->setText(TagLib::String(value, TagLib::String::UTF8));
    tag.addFrame(frame.release());
}

void addUserText(TagLib::ID3v2::Tag& tag, const char* description, const std::string& value) {
    if (value.empty()) {
        return;
    }
    auto frame = std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(TagLib::String::UTF8);
    frame->setDescription(TagLib::String(description, TagLib::String::UTF8));
    frame->setText(TagLib::String(value, TagLib::String::UTF8));
    tag.addFrame(frame.release());
}

void addComment(TagLib::ID3v2::Tag& tag, const std::string& value) {
    if (value.empty()) {
        return;
    }
    auto frame = std::make_unique<TagLib::ID3v2::CommentsFrame>(TagLib::String::UTF8);
    frame->setLanguage("eng");
    frame->setText(TagLib::String(value, TagLib::String::UTF8));
    tag.addFrame(frame.release());
}

// The recording's MBID as MusicBrainz's own taggers store it: the UFID
// frame of its owner, the ID's ASCII bytes as the identifier.
void addMusicBrainzRecording(TagLib::ID3v2::Tag& tag, const std::string& recordingId) {
    if (recordingId.empty()) {
        return;
    }
    tag.addFrame(new TagLib::ID3v2::UniqueFileIdentifierFrame(
        "http://musicbrainz.org",
        TagLib::ByteVector(recordingId.data(), static_cast<unsigned>(recordingId.size()))));
}

// The front cover, with the MIME type its bytes show; bytes that are
// neither JPEG nor PNG are no picture a player shows and are left out.
void addFrontCover(TagLib::ID3v2::Tag& tag, const Id3Picture* picture) {
    if (picture == nullptr) {
        return;
    }
    const std::string mimeType =
        tonvale::tags::mimeTypeOf(tonvale::tags::imageKindOf(picture->data));
    if (mimeType.empty()) {
        return;
    }
    auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
    frame->setTextEncoding(TagLib::String::Latin1);  // the description is empty
    frame->setMimeType(mimeType);
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(picture->data.data()),
                                         static_cast<unsigned>(picture->data.size())));
    tag.addFrame(frame.release());
}

void addChapters(TagLib::ID3v2::Tag& tag, const std::vector<Id3Chapter>& chapters) {
    if (chapters.empty()) {
        return;
    }
    TagLib::ByteVectorList ids;
    for (size_t i = 0; i < chapters.size(); ++i) {
        ids.append(TagLib::ByteVector(("chp" + std::to_string(i + 1)).c_str()));
    }
    auto toc = std::make_unique<TagLib::ID3v2::TableOfContentsFrame>("toc", ids);
    toc->setIsTopLevel(true);
    toc->setIsOrdered(true);
    tag.addFrame(toc.release());
    for (size_t i = 0; i < chapters.size(); ++i) {
        auto title = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(
            TagLib::ByteVector("TIT2"), TagLib::String::UTF8);
        title->setText(TagLib::String(chapters[i].title, TagLib::String::UTF8));
        TagLib::ID3v2::FrameList embedded;
        embedded.append(title.release());
        // No byte offsets (0xFFFFFFFF): the times alone place the chapter.
        tag.addFrame(new TagLib::ID3v2::ChapterFrame(ids[static_cast<unsigned>(i)],
                                                     chapters[i].startMs, chapters[i].endMs,
                                                     0xFFFFFFFF, 0xFFFFFFFF, embedded));
    }
}

std::string trackText(const Id3Tags& tags) {
    if (tags.trackNumber < 0) {
        return "";
    }
    std::string text = std::to_string(tags.trackNumber);
    if (tags.trackCount > 0) {
        text += '/';
        text += std::to_string(tags.trackCount);
    }
    return text;
}

}  // namespace

bool writeId3Tags(const std::string& path, const Id3Tags& tags, std::string* problem) {
    quietTagLib();
    std::string why;
    const std::optional<MpegData> before = readMpegData(path, &why);
    if (!before) {
        *problem = why;
        return false;
    }
    bool tagged = false;
    {
        TagLib::MPEG::File file(path.c_str(), /*readProperties=*/false);
        if (!file.isOpen() || !file.isValid()) {
            *problem = "not an MP3 file that can be tagged";
            return false;
        }
        if (file.readOnly()) {
            *problem = "the file cannot be written";
            return false;
        }
        // Whatever tags the file had are dropped: the tag is made anew.
        file.strip(TagLib::MPEG::File::AllTags);
        TagLib::ID3v2::Tag& tag = *file.ID3v2Tag(/*create=*/true);
        addText(tag, "TIT2", tags.title);
        addText(tag, "TPE1", tags.artist);
        addText(tag, "TALB", tags.album);
        addText(tag, "TPE2", tags.albumArtist);
        addText(tag, "TCOM", tags.composer);
        addText(tag, "TRCK", trackText(tags));
        addText(tag, "TDRC", tags.year);
        addText(tag, "TCON", tags.genre);
        addText(tag, "TSRC", tags.isrc);
        addUserText(tag, "BARCODE", tags.barcode);
        addUserText(tag, "MusicBrainz Disc Id", tags.musicBrainzDiscId);
        addUserText(tag, "MusicBrainz Album Id", tags.musicBrainzReleaseId);
        addMusicBrainzRecording(tag, tags.musicBrainzRecordingId);
        addComment(tag, tags.comment);
        addUserText(tag, "REPLAYGAIN_TRACK_GAIN", tags.replayGainTrackGain);
        addUserText(tag, "REPLAYGAIN_TRACK_PEAK", tags.replayGainTrackPeak);
        addUserText(tag, "REPLAYGAIN_ALBUM_GAIN", tags.replayGainAlbumGain);
        addUserText(tag, "REPLAYGAIN_ALBUM_PEAK", tags.replayGainAlbumPeak);
        addChapters(tag, tags.chapters);
        addFrontCover(tag, tags.frontCover.get());
        tagged = !tag.frameList().isEmpty();  // an empty tag is left out
        if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4,
                       TagLib::File::DoNotDuplicate)) {
            *problem = "the tag cannot be written";
            return false;
        }
    }
    // TagLib does not check its writes: a disk that fills while the tag is
    // put in front of the audio leaves a broken file and a "success". The
    // MPEG data is read again instead and must be what it was.
    const std::optional<MpegData> after = readMpegData(path, &why);
    if (!after) {
        *problem = why;
        return false;
    }
    if (after->id3Version != (tagged ? 4 : 0) || after->bytes != before->bytes ||
        after->crc != before->crc) {
        *problem = "the audio did not come through the tagging unchanged";
        return false;
    }
    return true;
}
