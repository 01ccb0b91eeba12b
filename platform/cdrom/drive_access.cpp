/*
 * Turns a CD drive node that cannot be used into a message naming the node and, where there is
 * one, the usual remedy. driveProblem opens the node without blocking, hands an open error to
 * openFailure, and otherwise asks the drive for its tray state through trayProblem before closing
 * it again. unopenableDriveProblem walks the usual node names and reports the first existing
 * device node whose open fails. The tray check runs only on Linux; elsewhere a drive that opens is
 * never reported.
 */
#include "drive_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <climits>  // CDSL_CURRENT
#include <cstring>
#include <vector>

#include "image_refusal.h"

namespace {

// The drive's own word on its tray and disc; empty when it holds a disc or
// cannot tell.
std::string trayProblem([[maybe_unused]] int fd, [[maybe_unused]] const std::string& path) {
#ifdef __linux__
    // Any other answer, including a loaded disc or a failed ioctl returning -1, falls through to
    // the empty result.
    switch (::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT)) {
        case CDS_NO_DISC:
            return "there is no disc in the drive " + quoted(path);
        case CDS_TRAY_OPEN:
            return "the tray of the drive " + quoted(path) + " is open: put a disc in and close it";
        case CDS_DRIVE_NOT_READY:
            return "the drive " + quoted(path) +
                   " is not ready yet (the disc is still spinning up): try again in a moment";
        default:
            break;
    }
#endif
    return "";
}

}  // namespace

bool isDriveNode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode));
}

std::string openFailure(const std::string& path, int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "the drive " + quoted(path) +
                   " cannot be read by this user: add the user to the group that owns it "
                   "(usually `cdrom`), then log in again";
        case EBUSY:
            return "the drive " + quoted(path) +
                   " is in use by another program: close that program and try again";
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return "no drive answers at " + quoted(path) +
                   ": it may have been unplugged or switched off";
#ifdef ENOMEDIUM
        case ENOMEDIUM:
            return "there is no disc in the drive " + quoted(path);
#endif
        default:
            return "the drive " + quoted(path) + " cannot be opened: " + std::strerror(error);
    }
}

std::string driveProblem(const std::string& path) {
    // O_NONBLOCK lets an empty drive or one with its tray open still be opened, so its state can
    // be asked instead of the open failing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return openFailure(path, errno);
    }
    std::string problem = trayProblem(fd, path);
    ::close(fd);
    return problem;
}

std::string unopenableDriveProblem() {
    // The list is /dev/cdrom, /dev/dvd, then sr0..sr27 and scd0..scd27: 58 names in all.
    std::vector<std::string> nodes{"/dev/cdrom", "/dev/dvd"};
    for (const char* stem : {"/dev/sr", "/dev/scd"}) {
        for (int i = 0; i <= 27; ++i) {
            nodes.push_back(stem + std::to_string(i));
        }
    }
    for (const std::string& node : nodes) {
        // Names that do not exist or are not devices are skipped, so an absent /dev/sr5 is never
        // reported.
        if (!isDriveNode(node)) {
            continue;
        }
        const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A node that opens is passed over: only open failures count here, not an empty tray.
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        // errno is read straight after the failed open, before any other call can change it.
        return openFailure(node, errno);
    }
    return "";
}
