// Why a CD drive cannot be used: the node cannot be opened (permissions, in
// use, no device behind it) or the drive holds no readable disc. libcdio
// only says that opening failed, and its own drive search passes over a
// drive it cannot open, so the reasons are found out here, with the usual
// remedy where there is one.
#pragma once

#include <string>

// True when `path` names a block or character device (a drive node).
bool isDriveNode(const std::string& path);

// What is wrong with the drive at `path`, or empty when it opens and holds a
// disc (or its state cannot be told).
std::string driveProblem(const std::string& path);

// The reason an open(2) of the drive at `path` failed with `error`.
std::string openFailure(const std::string& path, int error);

// The first of the usual drive nodes (/dev/cdrom, /dev/dvd, /dev/sr0..,
// /dev/scd0..) that exists but cannot be opened, and why; empty when there
// is none. Asked when no drive could be found.
std::string unopenableDriveProblem();
