// cdrdao .toc files as disc images of our own.
#pragma once

#include <memory>
#include <string>

#include "image_disc.h"

// Lays out the disc the .toc at `path` describes, its files opened. Raises
// ImageRefusal, the reason starting with the sheet's name.
std::unique_ptr<ImageDisc> readTocSheet(const std::string& path);
