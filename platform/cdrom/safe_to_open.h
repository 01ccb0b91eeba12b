// A look at a disc image before libcdio opens it.
#pragma once

#include <string>

// Whether `path` may be handed to libcdio: false when the path, the other half
// of its name.cue/name.bin pair, or a file its cue sheet or .toc names exists
// and is neither a regular file nor a device (a FIFO, whose open would wait
// for a writer, a socket, a folder). Looks with stat only, never opens such a
// file. GetCDHandle refuses what this refuses.
bool isSafeToOpen(const std::string& path);
