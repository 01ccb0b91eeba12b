// A look at a disc image before anything is made for its rip.
#pragma once

#include <string>

// Why the disc image at `path` cannot be read, naming the file at fault;
// empty when it can. Opens it as GetCDHandle would, and lets it go again.
std::string checkDiscImage(const std::string& path);
