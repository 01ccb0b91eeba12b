#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tonvale::common {

namespace {

// Distinguishes the temporary files of one process; the process id
// distinguishes processes.
std::atomic<unsigned> nextSerial{0};

std::string describeErrno(int error) {
    return std::strerror(error);
}

// The longest file name common file systems take, in bytes.
constexpr size_t kMaxNameBytes = 255;

// The temporary name beside `finalPath`: its name with `suffix`, the name
// shortened (never inside a UTF-8 character) where both would not fit, so
// that a final name of any length the folder takes can be staged.
std::string temporaryNameFor(const std::string& finalPath, const std::string& suffix) {
    const size_t slash = finalPath.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = finalPath.substr(nameStart);
    if (name.size() + suffix.size() > kMaxNameBytes) {
        size_t end = kMaxNameBytes - suffix.size();
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
            --end;
        }
        name.resize(end);
    }
    return finalPath.substr(0, nameStart) + name + suffix;
}

}  // namespace

std::string whatIsInTheWay(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "";
    }
    if (S_ISDIR(info.st_mode)) {
        return "is a folder";
    }
    if (!S_ISREG(info.st_mode)) {
        return "is not a regular file";
    }
    // Checked on the mode bits rather than with access(): root may write
    // anywhere, but a file marked read-only is still not ours to replace.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return "is read-only";
    }
    return "";
}

StagedFile::StagedFile(std::string finalPath) : finalPath_(std::move(finalPath)) {}

StagedFile::~StagedFile() {
    discard();
}

bool StagedFile::fail(const std::string& what) {
    problem_ = what;
    return false;
}

bool StagedFile::failWithErrno(int error) {
    return fail(describeErrno(error));
}

bool StagedFile::create() {
    if (const std::string inTheWay = whatIsInTheWay(finalPath_); !inTheWay.empty()) {
        return fail(finalPath_ + " " + inTheWay);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = ".";
        suffix += std::to_string(::getpid()) + "-" + std::to_string(nextSerial++) + ".part";
        std::string candidate = temporaryNameFor(finalPath_, suffix);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;  // left by a process of the same id that was killed
            }
            return failWithErrno(errno);
        }
        file_ = ::fdopen(fd, "w+b");
        if (file_ == nullptr) {
            const int error = errno;
            ::close(fd);
            ::unlink(candidate.c_str());
            return failWithErrno(error);
        }
        temporaryPath_ = std::move(candidate);
        return true;
    }
    return fail("no free temporary name beside " + finalPath_);
}

bool StagedFile::close() {
    if (file_ == nullptr) {
        return true;
    }
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file_) == 0;
    const int closeError = errno;
    file_ = nullptr;
    if (!flushed || !closed) {
        return failWithErrno(!flushed ? flushError : closeError);
    }
    return true;
}

bool StagedFile::commit() {
    if (temporaryPath_.empty() || committed_) {
        return committed_;
    }
    if (!close()) {
        return false;
    }
    // The data reaches the disk before the name does, so that after a power
    // cut the final name never points at a file with holes.
    const int fd = ::open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return failWithErrno(errno);
    }
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced) {
        return failWithErrno(syncError);
    }
    // Something may have taken the name while the file was written.
    if (const std::string inTheWay = whatIsInTheWay(finalPath_); !inTheWay.empty()) {
        return fail(finalPath_ + " " + inTheWay);
    }
    if (::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
        return failWithErrno(errno);
    }
    committed_ = true;
    return true;
}

void StagedFile::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!committed_ && !temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    }
}

bool writeWholeFile(const std::string& path, const std::string& text, std::string* problem) {
    StagedFile file(path);
    const bool written = file.create() &&
                         std::fwrite(text.data(), 1, text.size(), file.file()) == text.size() &&
                         file.commit();
    if (!written && problem != nullptr) {
        *problem = file.problem().empty() ? "write error" : file.problem();
    }
    return written;
}

}  // namespace tonvale::common
