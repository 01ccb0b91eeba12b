// A look at a disc image before anything is made for its rip.
#pragma once

#include <string>
#include <vector>

// Why the disc image at `path` cannot be read, naming the file at fault;
// empty when it can. Opens it as GetCDHandle would, and lets it go again.
// The notes of an image that opens go to `*notes` when asked for.
std::string checkDiscImage(const std::string& path, std::vector<std::string>* notes = nullptr);
