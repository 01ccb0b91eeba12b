/*
 * Holds an flock on an open descriptor of the folder itself; closing that descriptor, in `release`
 * or the destructor, drops the lock.
 */
#include "output_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

OutputFolderLock::~OutputFolderLock() {
    release();
}

void OutputFolderLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // releases the lock
        fd_ = -1;
    }
    folder_.clear();
}

bool OutputFolderLock::acquire(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The old lock is dropped only once the new one is taken, so a failed `acquire` keeps it.
    release();
    fd_ = fd;
    folder_ = folder;
    return true;
}
