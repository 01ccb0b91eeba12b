/*
 * Writes chapter tags into an MP3 file through TagLib. The file's ID3v2 tag gets a TIT2 title
 * frame, a CTOC frame listing every chapter by an element id, and one CHAP frame per chapter that
 * carries its times and its own TIT2 title. The ids are built once and shared by the CTOC list and
 * the CHAP frames, so the two always match. The tag is then saved as ID3v2.4, with other tag types
 * stripped.
 */
#include "id3_chapters.h"

#include <taglib/chapterframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>

namespace {

// The frame is made on the heap and handed to a tag or an embedded frame list, which takes
// ownership of it; nothing here deletes it.
TagLib::ID3v2::Frame* titleFrame(const std::string& title) {
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
    frame->setText(TagLib::String(title, TagLib::String::UTF8));
    return frame;
}

}  // namespace

bool writeId3Chapters(const std::string& path, const std::string& title,
                      const std::vector<Id3Chapter>& chapters, std::string* problem) {
    // false: audio properties are not read, since only the tag is touched.
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid() || file.readOnly()) {
        *problem = "cannot be opened as an MP3 file for writing";
        return false;
    }
    // true makes an empty ID3v2 tag when the file has none, so tag is not null here.
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->addFrame(titleFrame(title));
    TagLib::ByteVectorList ids;
    for (size_t i = 0; i < chapters.size(); ++i) {
        // Element ids follow position, so three chapters get chp1, chp2 and chp3.
        ids.append(TagLib::ByteVector(("chp" + std::to_string(i + 1)).c_str()));
    }
    // With no chapters, the CTOC frame is still added and lists nothing.
    auto* toc = new TagLib::ID3v2::TableOfContentsFrame("toc", ids);
    toc->setIsTopLevel(true);
    toc->setIsOrdered(true);
    tag->addFrame(toc);
    for (size_t i = 0; i < chapters.size(); ++i) {
        TagLib::ID3v2::FrameList embedded;
        embedded.append(titleFrame(chapters[i].title));
        // No byte offsets: 0xFFFFFFFF says the times alone count.
        tag->addFrame(new TagLib::ID3v2::ChapterFrame(ids[static_cast<unsigned>(i)],
                                                      chapters[i].startMs, chapters[i].endMs,
                                                      0xFFFFFFFF, 0xFFFFFFFF, embedded));
    }
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4)) {
        *problem = "the tag could not be written";
        return false;
    }
    return true;
}
