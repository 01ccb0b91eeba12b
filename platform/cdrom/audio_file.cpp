/*
 * Opens the audio files a disc image's sheet names and serves each as an AudioFile, a range of
 * 16-bit stereo sample bytes read by offset. RawFile reads a byte range straight from the
 * descriptor, swapping byte pairs when the file's order differs from the host's. DecodedFile pulls
 * frames through libsndfile. A decoded file's length is the larger of what libsndfile finds and
 * what a WAVE or AIFF header declares, so frames missing from a cut file fail to read.
 * findWaveData locates a WAVE file's sample bytes so they can be read raw. Every opener refuses an
 * unusable file by throwing ImageRefusal with the file's quoted name.
 */
#include "audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "image_refusal.h"

namespace {

constexpr int kCdSampleRate = 44100;
constexpr int kCdChannels = 2;
// Two channels of 16-bit samples make 4 bytes per sample frame. DecodedFile's offsets and counts
// must be multiples of this.
constexpr uint64_t kBytesPerSampleFrame = 4;

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Turns 16-bit samples between byte orders; an odd last byte is left as it is.
void swapPairs(uint8_t* data, size_t count) {
    for (size_t i = 0; i + 1 < count; i += 2) {
        std::swap(data[i], data[i + 1]);
    }
}

// Closes the descriptor on scope exit, so a throw between opening it and handing it on does not
// leak it. release() gives up ownership and leaves -1, which the destructor skips.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// openRegularFile sets errno to EINVAL for something that is not a regular file, so the message
// then reads "Invalid argument".
int openOrRefuse(const std::string& path) {
    const int fd = openRegularFile(path);
    if (fd < 0) {
        throw ImageRefusal(quoted(baseName(path)) + " cannot be opened: " + std::strerror(errno));
    }
    return fd;
}

class RawFile : public AudioFile {
  public:
    RawFile(int fd, uint64_t start, uint64_t size, bool swap)
        : fd_(fd), start_(start), size_(size), swap_(swap) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    uint64_t size() const override { return size_; }

    bool read(uint64_t offset, uint8_t* out, size_t count) override {
        // offset is checked first so that size_ - offset cannot wrap. For example, size_ 1000,
        // offset 996 and count 8 fail because 8 > 4. A short read also returns false.
        if (offset > size_ || count > size_ - offset ||
            !readFully(fd_.get(), start_ + offset, out, count)) {
            return false;
        }
        if (swap_) {
            swapPairs(out, count);
        }
        return true;
    }

  private:
    FileDescriptor fd_;
    uint64_t start_;
    uint64_t size_;
    bool swap_;
};

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Reads past the frames libsndfile finds fail, as the frames a header
// promises but a cut file lacks (`frames` may be more than the file holds).
class DecodedFile : public AudioFile {
  public:
    // Owns the SNDFILE; closing it also closes the descriptor it was opened from.
    DecodedFile(SNDFILE* file, uint64_t frames) : file_(file), frames_(frames) {}

    uint64_t size() const override { return frames_ * kBytesPerSampleFrame; }

    bool read(uint64_t offset, uint8_t* out, size_t count) override {
        if (offset % kBytesPerSampleFrame != 0 || count % kBytesPerSampleFrame != 0 ||
            offset > size() || count > size() - offset) {
            return false;
        }
        const sf_count_t first = static_cast<sf_count_t>(offset / kBytesPerSampleFrame);
        // Seeking in a FLAC file is costly, and reads arrive in order.
        if (position_ != first) {
            // position_ mirrors libsndfile's cursor. After a failed seek or read it becomes -1,
            // which no offset matches, so the next call seeks again.
            if (sf_seek(file_.get(), first, SEEK_SET) != first) {
                position_ = -1;
                return false;
            }
            position_ = first;
        }
        // The buffer may sit at any even address; shorts go through a copy.
        while (count > 0) {
            // At most kChunkFrames frames per pass, so a read of 10000 frames goes as 4096, 4096
            // and 1808.
            const sf_count_t now = std::min<sf_count_t>(
                static_cast<sf_count_t>(count / kBytesPerSampleFrame), kChunkFrames);
            const sf_count_t got = sf_readf_short(file_.get(), chunk_.data(), now);
            // Frames the header promised but the file lacks end here. The whole read fails, though
            // the bytes already copied to out stay there.
            if (got != now) {
                position_ = -1;
                return false;
            }
            position_ += got;
            const size_t bytes = static_cast<size_t>(got) * kBytesPerSampleFrame;
            // libsndfile gives host-order shorts; on a big-endian host they are swapped to
            // little-endian before the copy.
            if constexpr (std::endian::native == std::endian::big) {
                swapPairs(reinterpret_cast<uint8_t*>(chunk_.data()), bytes);
            }
            std::memcpy(out, chunk_.data(), bytes);
            out += bytes;
            count -= bytes;
        }
        return true;
    }

  private:
    static constexpr sf_count_t kChunkFrames = 4096;
    std::unique_ptr<SNDFILE, SndfileCloser> file_;
    uint64_t frames_;
    sf_count_t position_ = 0;
    std::array<short, kChunkFrames * kCdChannels> chunk_{};
};

// Last byte first, so {0x10, 0x27, 0, 0} gives 10000.
uint32_t littleEndian(const uint8_t* at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | at[i];
    }
    return value;
}

// The sample frames a RIFF WAVE or AIFF file's header says it holds (the
// data chunk's size, the COMM chunk's count), read with pread so the file
// offset stays where libsndfile expects it. Nothing for other files, and for
// a WAVE data size of 0xFFFFFFFF, which writers to a pipe leave for "unknown".
// libsndfile takes the frames the file really holds, which for a cut file is
// fewer: those it lacks must read as missing, not make a shorter disc.
std::optional<uint64_t> declaredFrames(int fd) {
    uint8_t head[12];
    if (!readFully(fd, 0, head, sizeof head)) {
        return std::nullopt;
    }
    const bool wave = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 ||
                                                            std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!wave && !aiff) {
        return std::nullopt;
    }
    // A few hundred chunks at most before the audio in any real file.
    uint64_t at = sizeof head;
    for (int chunks = 0; chunks < 1000; ++chunks) {
        uint8_t chunk[8];
        if (!readFully(fd, at, chunk, sizeof chunk)) {
            return std::nullopt;
        }
        // WAVE chunk sizes are little-endian, AIFF's big-endian.
        const uint64_t length = wave ? littleEndian(chunk + 4, 4) : bigEndian(chunk + 4, 4);
        if (wave && std::memcmp(chunk, "data", 4) == 0) {
            if (length == UINT32_MAX) {
                return std::nullopt;
            }
            // For example, 1,058,400 data bytes are 264,600 frames, 6 seconds at 44100 Hz.
            return length / kBytesPerSampleFrame;
        }
        if (aiff && std::memcmp(chunk, "COMM", 4) == 0) {
            uint8_t frames[4];
            // COMM starts with a 2-byte channel count and then the 4-byte frame count, at the
            // chunk's start plus 8 plus 2; a length under 6 cannot hold both.
            if (length < 6 || !readFully(fd, at + 10, frames, sizeof frames)) {
                return std::nullopt;
            }
            return bigEndian(frames, 4);
        }
        // For example, a chunk at 12 with length 9 is followed by one at 12 + 8 + 9 + 1 = 30.
        at += 8 + length + (length & 1);  // chunks are padded to an even size
    }
    return std::nullopt;
}

}  // namespace

// First byte most significant; up to 8 bytes fit the result.
uint64_t bigEndian(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | at[i];
    }
    return value;
}

// pread leaves the file offset alone and may return less than asked, so the loop continues from
// where it stopped. EINTR is retried; end of file (0) or an error returns false with out possibly
// part filled.
bool readFully(int fd, uint64_t offset, uint8_t* out, size_t count) {
    while (count > 0) {
        const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

int openRegularFile(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Reads of a regular file never wait anyway; blocking mode is the norm.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::unique_ptr<AudioFile> openRawFile(const std::string& path, uint64_t start, bool bigEndian,
                                       uint64_t length) {
    FileDescriptor fd(openOrRefuse(path));
    struct stat info {};
    ::fstat(fd.get(), &info);
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    // A start exactly at the end is accepted and gives an empty range.
    if (start > fileSize) {
        throw ImageRefusal(quoted(baseName(path)) + " is shorter than the sheet says: it has " +
                           std::to_string(fileSize) + " bytes, data is to start at byte " +
                           std::to_string(start));
    }
    // Swapped only when the file's byte order differs from the host's: big-endian data on a
    // little-endian host, or the reverse.
    const bool swap = bigEndian != (std::endian::native == std::endian::big);
    // UINT64_MAX means the rest of the file, so a 1,000,044-byte file with start 44 gives
    // 1,000,000 bytes.
    const uint64_t size = length == UINT64_MAX ? fileSize - start : length;
    return std::make_unique<RawFile>(fd.release(), start, size, swap);
}

std::unique_ptr<AudioFile> openDecodedFile(const std::string& path) {
    const std::string name = quoted(baseName(path));
    FileDescriptor fd(openOrRefuse(path));
    // Read before libsndfile takes the descriptor; pread leaves the offset where libsndfile
    // starts.
    const std::optional<uint64_t> declared = declaredFrames(fd.get());
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd.get(), SFM_READ, &info, SF_TRUE);
    if (file == nullptr) {
        throw ImageRefusal(name + " cannot be decoded: " + sf_strerror(nullptr));
    }
    fd.release();  // libsndfile closes it now
    // From here on, a refusal's throw destroys owned, which closes both the SNDFILE and the
    // descriptor.
    std::unique_ptr<SNDFILE, SndfileCloser> owned(file);
    if (info.samplerate != kCdSampleRate) {
        throw ImageRefusal(name + " is " + std::to_string(info.samplerate) + " Hz, not 44100 Hz");
    }
    if (info.channels != kCdChannels) {
        throw ImageRefusal(name + " has " + std::to_string(info.channels) + " channels, not 2");
    }
    // Only the subformat is checked, so 16-bit PCM in any container libsndfile reads passes.
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) {
        throw ImageRefusal(name + " is not 16-bit audio");
    }
    const uint64_t found = static_cast<uint64_t>(info.frames);
    // Without a header count, declared is 0 and found is used. If a header declares 264,600 frames
    // and libsndfile finds 200,000, the size is 264,600 frames and reads past frame 200,000 fail.
    return std::make_unique<DecodedFile>(owned.release(), std::max(found, declared.value_or(0)));
}

WaveData findWaveData(const std::string& path) {
    const std::string name = quoted(baseName(path));
    FileDescriptor fd(openOrRefuse(path));
    struct stat info {};
    ::fstat(fd.get(), &info);
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    uint8_t riff[12];
    if (!readFully(fd.get(), 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        throw ImageRefusal(name + " is not a WAVE file");
    }
    bool formatSeen = false;
    // Walks the chunks while a header fits in the file; fmt must come before data.
    for (uint64_t at = sizeof riff; at + 8 <= fileSize;) {
        uint8_t chunk[8];
        if (!readFully(fd.get(), at, chunk, sizeof chunk)) {
            break;
        }
        const uint64_t length = littleEndian(chunk + 4, 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t format[16];
            if (length < sizeof format || !readFully(fd.get(), at + 8, format, sizeof format)) {
                break;
            }
            const uint32_t rate = littleEndian(format + 4, 4);
            // Format tag 1 is PCM; the channel count is at byte 2 and the bits per sample at byte
            // 14 of the fmt body.
            if (littleEndian(format, 2) != 1 || littleEndian(format + 14, 2) != 16 ||
                littleEndian(format + 2, 2) != kCdChannels) {
                throw ImageRefusal(name + " is not 16-bit stereo PCM");
            }
            if (rate != kCdSampleRate) {
                throw ImageRefusal(name + " is " + std::to_string(rate) + " Hz, not 44100 Hz");
            }
            formatSeen = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!formatSeen) {
                break;
            }
            // For example, data at 36 gives offset 44. An unknown size in a 1,000,044-byte file
            // then gives 1,000,000 bytes.
            const uint64_t offset = at + 8;
            // 0xFFFFFFFF is what writers to a pipe leave for "unknown".
            return {offset, length == UINT32_MAX ? fileSize - offset : length};
        }
        at += 8 + length + (length & 1);  // chunks are padded to an even size
    }
    // Reached when the chunks run out, a read fails, fmt is shorter than 16 bytes, or data comes
    // before fmt.
    throw ImageRefusal(name + " has no readable WAVE format and data chunks");
}
