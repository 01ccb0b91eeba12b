// Chapters of an MP3 file as ID3v2 frames, written over TagLib: one CHAP frame
// per chapter with its title, and a top-level, ordered CTOC frame listing
// them, which players show as the file's chapters. The interface is the
// standard library's only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Id3Chapter {
    std::string title;  // UTF-8
    uint32_t startMs = 0;
    uint32_t endMs = 0;
};

// Gives the MP3 file at `path` an ID3v2.4 tag of the file's `title` and the
// chapters, written in place in front of its MPEG data; any other tag goes.
// False, with `problem` saying why, when the file cannot be read as MP3 or
// the tag cannot be written.
bool writeId3Chapters(const std::string& path, const std::string& title,
                      const std::vector<Id3Chapter>& chapters, std::string* problem);
