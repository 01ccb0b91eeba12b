// Cue sheets, read with libcue, as disc images of our own.
#pragma once

#include <memory>
#include <string>

#include "image_disc.h"

// Lays out the disc the cue sheet at `path` describes, its files opened.
// Raises ImageRefusal, the reason starting with the sheet's name.
std::unique_ptr<ImageDisc> readCueSheet(const std::string& path);
