#include "nrg_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cdio/cdtext.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "audio_file.h"
#include "image_refusal.h"

// The image: the disc's frames, then a table of chunks (a four-letter id, a
// 32-bit big-endian payload size, the payload) that ends with END!, then a
// trailer: "NERO" and the table's 32-bit offset, or "NER5" and its 64-bit
// offset. Every number is big-endian.
//
// What libcdio's NRG reader relies on (lib/driver/image/nrg.c, 2.1): it reads
// the trailer's offset and then the whole table up to the end of the file
// into one buffer; it walks the chunks by their sizes without looking at
// where the buffer ends; it takes CUEX/CUES/ETNF/ETN2 entry counts from the
// chunk size and reads the entries in pairs or fixed records; it reads as
// many DAOX/DAOI track records as the track chunk before made tracks (and
// always the first); it copies four bytes of SINF and MTYP; it keeps at most
// 99 tracks and writes the lead-out after the last, so a table without a
// track writes before its array; it meets its own assertions only by logging
// them, which this program discards, and carries on. Each of those is checked
// below, and the audio it would then read must lie before the table.
namespace {

constexpr size_t kTrailerSize = 12;  // libcdio reads the last 12 bytes whatever the version
constexpr size_t kChunkHeaderSize = 8;
// libcdio reads the table (and trailer) whole into memory; a real table holds
// up to 99 tracks' records and a few blocks of CD-Text, well under this.
constexpr uint64_t kMaxTableBytes = 64 * 1024;
constexpr int kMaxTracks = 99;
constexpr int64_t kLeadFrames = 150;  // the pregap before LSN 0 that the image holds
// The last frame an MSF address can name, 99:59:74, as an LSN.
constexpr int64_t kMaxLsn = (99 * 60 + 59) * 75 + 74 - kLeadFrames;
constexpr uint32_t kRawFrameSize = 2352;
constexpr uint32_t kMode2FrameSize = 2336;
constexpr uint32_t kCookedFrameSize = 2048;
constexpr size_t kCueEntrySize = 8;
constexpr size_t kEtnfEntrySize = 20;
constexpr size_t kEtn2EntrySize = 32;
constexpr size_t kDaoHeaderSize = 22;
constexpr size_t kDaoxTrackSize = 42;
constexpr size_t kDaoiTrackSize = 30;
constexpr size_t kCdTextPackSize = 18;

// A chunk id as the message shows it: its letters, or its hex value when
// they are not all printable.
std::string idName(const uint8_t* id) {
    if (std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; })) {
        return quoted(std::string(id, id + 4));
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex = "0x";
    for (int i = 0; i < 4; ++i) {
        hex += kHex[id[i] >> 4];
        hex += kHex[id[i] & 0x0F];
    }
    return hex;
}

// Where libcdio would find a track's frames in the file.
struct Mapping {
    int64_t startLsn;
    int64_t frames;
    uint64_t fileOffset;
    uint32_t frameSize;
};

class NrgTableCheck {
  public:
    NrgTableCheck(uint64_t fileSize, const NrgReader& read) : fileSize_(fileSize), read_(read) {}

    std::string problem() {
        std::string why = readTable();
        if (!why.empty()) {
            return why;
        }
        bool ended = false;
        for (size_t at = 0; at < table_.size() && !ended;) {
            if (table_.size() - at < kChunkHeaderSize) {
                return "its chunk table ends inside a chunk header, without an END! chunk";
            }
            const uint8_t* header = table_.data() + at;
            const std::string id(header, header + 4);
            const uint64_t size = bigEndian(header + 4, 4);
            const uint64_t room = table_.size() - at - kChunkHeaderSize;
            const std::string where =
                "chunk " + idName(header) + " at byte " + std::to_string(tableOffset_ + at);
            if (size > room) {
                return where + " is " + std::to_string(size) + " bytes long, past its table (" +
                       std::to_string(room) + " bytes left)";
            }
            const uint8_t* payload = header + kChunkHeaderSize;
            why = chunkProblem(id, payload, static_cast<size_t>(size), &ended);
            if (!why.empty()) {
                return where + ": " + why;
            }
            at += kChunkHeaderSize + static_cast<size_t>(size);
        }
        if (!ended) {
            return "its chunk table has no END! chunk";
        }
        if (tracks_ == 0) {
            return "its chunk table describes no track";
        }
        return framesProblem();
    }

  private:
    // The trailer, and the table between its offset and the trailer.
    std::string readTable() {
        if (fileSize_ < kTrailerSize) {
            return "it is " + std::to_string(fileSize_) +
                   " bytes long, too short for an NRG trailer";
        }
        uint8_t trailer[kTrailerSize];
        if (!read_(fileSize_ - kTrailerSize, trailer, kTrailerSize)) {
            return "its NRG trailer cannot be read";
        }
        uint64_t trailerStart = 0;
        // libcdio looks for the old trailer first, then the new one.
        if (std::memcmp(trailer + 4, "NERO", 4) == 0) {
            tableOffset_ = bigEndian(trailer + 8, 4);
            trailerStart = fileSize_ - 8;
        } else if (std::memcmp(trailer, "NER5", 4) == 0) {
            tableOffset_ = bigEndian(trailer + 4, 8);
            trailerStart = fileSize_ - kTrailerSize;
        } else {
            return "it has no NRG trailer (NERO or NER5 at its end)";
        }
        if (tableOffset_ >= trailerStart) {
            return "its chunk table offset " + std::to_string(tableOffset_) +
                   " is not before its trailer at byte " + std::to_string(trailerStart);
        }
        if (fileSize_ - tableOffset_ > kMaxTableBytes) {
            return "its chunk table at byte " + std::to_string(tableOffset_) + " runs " +
                   std::to_string(fileSize_ - tableOffset_) + " bytes to the end, more than " +
                   std::to_string(kMaxTableBytes);
        }
        table_.resize(static_cast<size_t>(trailerStart - tableOffset_));
        if (!read_(tableOffset_, table_.data(), table_.size())) {
            return "its chunk table at byte " + std::to_string(tableOffset_) + " cannot be read";
        }
        return "";
    }

    std::string chunkProblem(const std::string& id, const uint8_t* data, size_t size, bool* ended) {
        if (id == "CUEX") {
            return cuexProblem(data, size);
        }
        if (id == "CUES") {
            return cuesProblem(data, size);
        }
        if (id == "ETNF" || id == "ETN2") {
            return etnProblem(id == "ETN2", data, size);
        }
        if (id == "DAOX" || id == "DAOI") {
            return daoProblem(id == "DAOX" ? kDaoxTrackSize : kDaoiTrackSize, data, size);
        }
        if (id == "SINF") {
            if (size != 4) {
                return "is " + std::to_string(size) + " bytes, not 4";
            }
            if (const uint64_t count = bigEndian(data, 4); count > kMaxTracks) {
                return "counts " + std::to_string(count) + " tracks in a session, more than 99";
            }
            return "";
        }
        if (id == "MTYP") {
            return size == 4 ? "" : "is " + std::to_string(size) + " bytes, not 4";
        }
        if (id == "CDTX") {
            return cdTextProblem(data, size);
        }
        if (id == "END!") {
            *ended = true;
            return size == 0 ? "" : "is " + std::to_string(size) + " bytes, not empty";
        }
        if (id == "NERO" || id == "NER5") {
            return "a trailer id inside the chunk table";
        }
        return "an unknown chunk id";
    }

    // libcdio makes a CD-Text record for every CDTX chunk, losing the one
    // before, and frees it twice when its own CD-Text parser refuses the
    // packs: the packs are put to that parser here first, on a record of our
    // own that is freed once.
    std::string cdTextProblem(const uint8_t* data, size_t size) {
        if (sawCdText_) {
            return "a second CD-Text chunk";
        }
        sawCdText_ = true;
        if (size == 0 || size % kCdTextPackSize != 0) {
            return "is " + std::to_string(size) + " bytes, not whole 18-byte CD-Text packs";
        }
        const std::unique_ptr<cdtext_t, void (*)(cdtext_t*)> text(cdtext_init(), cdtext_destroy);
        std::vector<uint8_t> packs(data, data + size);  // the parser takes them writable
        if (!text || cdtext_data_init(text.get(), packs.data(), packs.size()) != 0) {
            return "holds CD-Text packs libcdio cannot read";
        }
        return "";
    }

    // libcdio takes the track entries from the first such chunk only, and
    // asserts (without stopping) that no other comes.
    std::string secondTrackChunk() {
        if (sawTrackChunk_) {
            return "a second chunk of tracks (one of CUEX, CUES, ETNF, ETN2 came before)";
        }
        sawTrackChunk_ = true;
        return "";
    }

    std::string addTracks(size_t count) {
        if (count > static_cast<size_t>(kMaxTracks - tracks_)) {
            return "describes " + std::to_string(tracks_ + count) + " tracks, more than 99";
        }
        tracks_ += static_cast<int>(count);
        return "";
    }

    // Entries of 8 bytes: control, track, index (its high nibble the address
    // form), a zero byte and a 32-bit LSN. The lead-in's, then index 0 and 1
    // of every track, then the lead-out's: libcdio pairs each track's index 1
    // with the next entry as its end.
    std::string cuexProblem(const uint8_t* data, size_t size) {
        if (std::string why = secondTrackChunk(); !why.empty()) {
            return why;
        }
        const size_t entries = size / kCueEntrySize;
        if (size % kCueEntrySize != 0 || entries < 4 || entries % 2 != 0) {
            return "is " + std::to_string(size) +
                   " bytes, not an even number (at least 4) of 8-byte entries";
        }
        const auto lsn = [data](size_t entry) {
            return static_cast<int64_t>(
                static_cast<int32_t>(bigEndian(data + entry * kCueEntrySize + 4, 4)));
        };
        if (lsn(0) != -kLeadFrames) {
            return "its first entry is at LSN " + std::to_string(lsn(0)) + ", not -150";
        }
        for (size_t entry = 2; entry < entries; entry += 2) {
            const uint8_t* start = data + entry * kCueEntrySize;
            const uint8_t* end = start + kCueEntrySize;
            const std::string which = "entry " + std::to_string(entry);
            if ((start[2] >> 4) > 1) {
                return which + " has an unknown address form " + std::to_string(start[2] >> 4);
            }
            if (start[1] == end[1]) {
                return which + " and the next are of the same track, not a track and its end";
            }
            if (std::string why =
                    mapping(which, lsn(entry), lsn(entry + 1) - lsn(entry), kMode2FrameSize);
                !why.empty()) {
                return why;
            }
        }
        return addTracks(entries / 2 - 1);
    }

    // The older form: after the lead-in, pairs of entries of one track, the
    // second holding the track's length in pairs of frames.
    std::string cuesProblem(const uint8_t* data, size_t size) {
        if (std::string why = secondTrackChunk(); !why.empty()) {
            return why;
        }
        const size_t entries = size / kCueEntrySize;
        if (size % kCueEntrySize != 0 || entries < 3) {
            return "is " + std::to_string(size) + " bytes, not 3 or more 8-byte entries";
        }
        size_t count = 0;
        for (size_t entry = 1; entry + 1 < entries; entry += 2, ++count) {
            const uint8_t* start = data + entry * kCueEntrySize;
            const uint8_t* next = start + kCueEntrySize;
            const std::string which = "entry " + std::to_string(entry);
            if ((start[2] >> 4) != 0) {
                return which + " has an address form libcdio cannot read (" +
                       std::to_string(start[2] >> 4) + ")";
            }
            if (start[1] != next[1]) {
                return which + " and the next are of different tracks";
            }
            const int64_t lsn = static_cast<int32_t>(bigEndian(start + 4, 4));
            const int64_t frames = 2 * static_cast<int64_t>(bigEndian(next + 4, 4));
            if (std::string why = mapping(which, lsn, frames, kMode2FrameSize); !why.empty()) {
                return why;
            }
        }
        return addTracks(count);
    }

    // Track-at-once records: start offset, length in bytes, mode, start LSN
    // (32-bit fields in ETNF, offsets and lengths 64-bit in ETN2).
    std::string etnProblem(bool wide, const uint8_t* data, size_t size) {
        if (std::string why = secondTrackChunk(); !why.empty()) {
            return why;
        }
        const size_t record = wide ? kEtn2EntrySize : kEtnfEntrySize;
        if (size % record != 0) {
            return "is " + std::to_string(size) + " bytes, not whole " + std::to_string(record) +
                   "-byte records";
        }
        const int width = wide ? 8 : 4;
        for (size_t index = 0; index < size / record; ++index) {
            const uint8_t* entry = data + index * record;
            const uint64_t start = bigEndian(entry, width);
            const uint64_t length = bigEndian(entry + width, width);
            const uint64_t mode = bigEndian(entry + 2 * width, 4);
            const uint64_t startLsn = bigEndian(entry + 2 * width + 4, 4);
            const std::string which = "record " + std::to_string(index);
            uint32_t frameSize = 0;
            if (mode == 0 || mode == 2) {
                frameSize = kCookedFrameSize;
            } else if (mode == 3 || (!wide && (mode == 6 || mode == 0x20))) {
                frameSize = kMode2FrameSize;
            } else if (mode == 7) {
                frameSize = kRawFrameSize;
            } else {
                return which + " has an unknown track mode " + std::to_string(mode);
            }
            // libcdio keeps both in 32 bits.
            if (start > UINT32_MAX || length > UINT32_MAX || length % frameSize != 0 ||
                start != startLsn * frameSize) {
                return which + " does not hold whole " + std::to_string(frameSize) +
                       "-byte frames from its start LSN";
            }
            if (std::string why =
                    mapping(which, static_cast<int64_t>(startLsn + index * 150),
                            static_cast<int64_t>(length / frameSize), frameSize, start);
                !why.empty()) {
                return why;
            }
            if (std::string why = addTracks(1); !why.empty()) {
                return why;
            }
        }
        return "";
    }

    // A header (size, catalogue number, disc type, first and last track)
    // and one record per track. libcdio reads the first record whatever the
    // count, and as many as the tracks it knows so far.
    std::string daoProblem(size_t record, const uint8_t* data, size_t size) {
        // libcdio allocates the catalog number and every track's ISRC for
        // each DAO chunk anew, losing those of the one before.
        if (sawDaoChunk_) {
            return "a second DAO chunk (one of DAOX, DAOI came before)";
        }
        sawDaoChunk_ = true;
        if (size < kDaoHeaderSize) {
            return "is " + std::to_string(size) + " bytes, shorter than its " +
                   std::to_string(kDaoHeaderSize) + "-byte header";
        }
        const int first = data[20];
        const int last = data[21];
        if (first < 1 || last < first || last > kMaxTracks) {
            return "names tracks " + std::to_string(first) + " to " + std::to_string(last);
        }
        const size_t count = std::max(
            {size_t{1}, static_cast<size_t>(tracks_), static_cast<size_t>(last - first + 1)});
        if (size < kDaoHeaderSize + count * record) {
            return "is " + std::to_string(size) + " bytes, too short for " + std::to_string(count) +
                   " track records of " + std::to_string(record) + " bytes";
        }
        discAtOnce_ = true;
        return "";
    }

    // A track's frames as libcdio maps them; without `fileOffset` they lie
    // where the LSN says, after the lead frames (CUEX, CUES).
    std::string mapping(const std::string& which, int64_t startLsn, int64_t frames,
                        uint32_t frameSize, std::optional<uint64_t> fileOffset = std::nullopt) {
        if (startLsn < -kLeadFrames || frames < 0 || startLsn + frames > kMaxLsn) {
            return which + " places a track at LSN " + std::to_string(startLsn) + " for " +
                   std::to_string(frames) + " frames, outside a disc";
        }
        mappings_.push_back(
            {startLsn, frames,
             fileOffset.value_or(static_cast<uint64_t>(startLsn + kLeadFrames) * frameSize),
             frameSize});
        return "";
    }

    // The frames libcdio would read must lie before the table: a disc-at-once
    // image holds frame n at file frame n + 150, whatever the tracks say.
    std::string framesProblem() const {
        int64_t discEnd = 0;
        for (const Mapping& m : mappings_) {
            discEnd = std::max(discEnd, m.startLsn + m.frames);
            const uint64_t end = m.fileOffset + static_cast<uint64_t>(m.frames) * m.frameSize;
            if (!discAtOnce_ && end > tableOffset_) {
                return "its track at LSN " + std::to_string(m.startLsn) + " runs to byte " +
                       std::to_string(end) + ", past its frames (" + std::to_string(tableOffset_) +
                       " bytes)";
            }
        }
        const uint64_t end = static_cast<uint64_t>(discEnd + kLeadFrames) * kRawFrameSize;
        if (discAtOnce_ && end > tableOffset_) {
            return "its tracks run to frame " + std::to_string(discEnd) + ", past the " +
                   std::to_string(tableOffset_ / kRawFrameSize - kLeadFrames) + " frames it holds";
        }
        return "";
    }

    const uint64_t fileSize_;
    const NrgReader& read_;
    uint64_t tableOffset_ = 0;
    std::vector<uint8_t> table_;
    bool sawTrackChunk_ = false;
    bool sawDaoChunk_ = false;
    bool sawCdText_ = false;
    bool discAtOnce_ = false;
    int tracks_ = 0;
    std::vector<Mapping> mappings_;
};

std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const std::string& path) : fd_(openRegularFile(path)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    uint64_t size() const {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }

    bool read(uint64_t offset, void* buffer, size_t size) const {
        return readFully(fd_, offset, static_cast<uint8_t*>(buffer), size);
    }

  private:
    int fd_;
};

}  // namespace

std::string nrgLayoutProblem(uint64_t fileSize, const NrgReader& read) {
    try {
        return NrgTableCheck(fileSize, read).problem();
    } catch (...) {
        return "its chunk table cannot be read";
    }
}

std::string nrgFileProblem(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    name = quoted(name.empty() ? path : name);
    const ReadOnlyFile file(path);
    if (!file.isOpen()) {
        return name + " cannot be opened: " + std::strerror(errno);
    }
    const std::string problem =
        nrgLayoutProblem(file.size(), [&file](uint64_t offset, void* buffer, size_t size) {
            return file.read(offset, buffer, size);
        });
    return problem.empty() ? "" : name + ": " + problem;
}

bool mayBeNrgFile(const std::string& path) {
    if (lowerExtension(path) == ".nrg") {
        return true;
    }
    const ReadOnlyFile file(path);
    if (!file.isOpen()) {
        return false;
    }
    const uint64_t size = file.size();
    uint8_t trailer[kTrailerSize];
    if (size < kTrailerSize) {
        return true;
    }
    if (!file.read(size - kTrailerSize, trailer, kTrailerSize)) {
        return false;
    }
    return std::memcmp(trailer + 4, "NERO", 4) == 0 || std::memcmp(trailer, "NER5", 4) == 0;
}
