// Progress reports from track extraction and MP3 encoding to their caller.
#pragma once

#include <cstdint>

namespace tonvale::common {

// Called after each chunk or block with (done, total, userData). Returning
// false cancels the work in progress.
using ProgressCallback = bool (*)(uint32_t done, int32_t total, void* userData);

}  // namespace tonvale::common
