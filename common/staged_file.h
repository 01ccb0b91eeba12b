// A file written under a temporary name beside its final one and renamed into
// place only once complete, so that a file under its final name is always
// whole, whatever ends the program (a signal, kill -9, a power cut). The
// temporary file is the only one this class ever deletes: it made it.
#pragma once

#include <cstdio>
#include <string>

namespace tonvale::common {

class StagedFile {
  public:
    explicit StagedFile(std::string finalPath);
    // Deletes the temporary file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file for reading and writing. False, with
    // `problem` set, when something that must not be replaced holds the final
    // name (a folder, a device, a read-only file) or the file cannot be made.
    bool create();
    std::FILE* file() const { return file_; }
    const std::string& temporaryPath() const { return temporaryPath_; }
    const std::string& finalPath() const { return finalPath_; }

    // Flushes and closes the stream, leaving the temporary file in place (a
    // tag writer may still open it by name). False when data was lost.
    bool close();
    // Closes if still open, forces the data to the disk, and renames the
    // file to its final name, replacing an earlier regular file of that name.
    bool commit();
    // Closes and deletes the temporary file.
    void discard();

    // Why the last step failed, for the user: "No space left on device".
    const std::string& problem() const { return problem_; }

  private:
    bool fail(const std::string& what);
    bool failWithErrno(int error);

    std::string finalPath_;
    std::string temporaryPath_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
    std::string problem_;
};

// Writes `text` under `path` through a StagedFile, whole or not at all.
// False, with `problem` saying why, when it could not be written.
bool writeWholeFile(const std::string& path, const std::string& text, std::string* problem);

// Why `path` may not be replaced by a file of ours: "is a folder", "is
// read-only"; empty when nothing is there or an ordinary writable file is.
std::string whatIsInTheWay(const std::string& path);

}  // namespace tonvale::common
