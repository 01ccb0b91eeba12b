// Keeps two runs from writing into one output folder at once: each run holds
// an exclusive lock on the folder itself for as long as it works. Nothing is
// created in the folder for it, and the lock goes with the process, however
// it ends.
#pragma once

#include <string>

class OutputFolderLock {
  public:
    OutputFolderLock() = default;
    ~OutputFolderLock();
    OutputFolderLock(const OutputFolderLock&) = delete;
    OutputFolderLock& operator=(const OutputFolderLock&) = delete;

    // False when another run holds the folder or it cannot be opened; a
    // lock held before is kept then.
    bool acquire(const std::string& folder);
    void release();
    bool held() const { return fd_ >= 0; }
    // The folder as it was given to `acquire`.
    const std::string& folder() const { return folder_; }

  private:
    int fd_ = -1;
    std::string folder_;
};
