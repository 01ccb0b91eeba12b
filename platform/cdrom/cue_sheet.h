// Cue sheets, read with libcue, as disc images of our own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image_disc.h"

// Lays out the disc the cue sheet at `path` describes, its files opened.
// Raises ImageRefusal, the reason starting with the sheet's name.
std::unique_ptr<ImageDisc> readCueSheet(const std::string& path);

// One track of a cue sheet as the sheet writes it.
struct CueSheetTrack {
    int number = 0;
    std::string title;
    std::string file;      // the FILE it starts in, as named
    std::string fileType;  // BINARY, WAVE, MP3, ...
    long start = 0;        // its INDEX 01 in that file, in frames of 1/75 s
};

// The tracks of the cue sheet at `path`, read as readCueSheet reads a sheet
// but without opening the files it names; here a FILE may also be an MP3, as
// in the sheet beside a single MP3 with tracks marked in it, of which no disc
// image is made. Raises ImageRefusal as readCueSheet does.
std::vector<CueSheetTrack> listCueSheet(const std::string& path);
