// Disc images described by a sheet (cue sheets and cdrdao .toc files), read
// by our own code rather than libcdio's image drivers.
#pragma once

#include <memory>
#include <string>

#include "cd_device.h"

// Whether `path` names a sheet image, by its extension (.cue or .toc, any case).
bool isSheetImage(const std::string& path);

// Opens the sheet image at `path`. Raises ImageRefusal with the reason.
std::unique_ptr<CdDevice> openSheetImage(const std::string& path);
