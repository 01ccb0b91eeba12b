// A CD drive for tests, preloaded into a process (LD_PRELOAD): a device path
// (STANDIN_DEVICE, default /dev/sr0) becomes a block device holding the disc
// of a single-FILE BINARY cue sheet (STANDIN_CUE). The library answers the
// calls a program makes on a Linux CD drive: stat of the node, open/close,
// the cdrom ioctls (table of contents, drive and disc status) and the MMC
// commands sent with CDROM_SEND_PACKET (READ CD, READ TOC formats 0/1/2/5,
// INQUIRY, TEST UNIT READY, REQUEST SENSE, MODE SENSE). A command the drive
// cannot carry out fails as the kernel reports it: -1 with errno EIO and
// the sense data (fixed format) in the packet's sense buffer.
//
// Faults, read from the environment once:
//   STANDIN_STATE        a file read at every call: "disc" (or absent),
//                        "none", "open", "notready", "cue PATH" (another disc)
//   STANDIN_BAD_FRAMES   frames failing with MEDIUM ERROR, "100-399,1200"
//   STANDIN_BAD_READS    ... only their first N reads each (0: always)
//   STANDIN_FAIL_DELAY_MS, STANDIN_READ_DELAY_MS   delays per READ CD
//   STANDIN_FLAKY_FRAMES frames read back differently on every read
//   STANDIN_HANG_FRAME   a READ CD covering it waits for the state file
//   STANDIN_OPEN_ERRNO   open() of the device fails with this errno
//   STANDIN_NO_CDTEXT    READ TOC format 5 fails
//   STANDIN_OFFSET       the drive's read offset in samples
//   STANDIN_INQUIRY      "VENDOR|MODEL|REV"
//   STANDIN_LOG          every READ CD appended as "read LSN COUNT ok|fail"
//   STANDIN_TRACE        every ioctl and command appended, for debugging
//
// Only calls through the dynamic symbols are seen: a raw syscall() is not.
// The library is built without sanitizers so that it can be preloaded into
// any program, instrumented or not.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One raw CD frame is 2352 bytes: 588 stereo samples of 4 bytes each (two 16-bit channels), so
// byte offsets into the bin are sample indices times 4.
constexpr uint32_t kFrameBytes = 2352;
constexpr uint32_t kSamplesPerFrame = 588;
// MSF addresses count from the 2-second pregap: 150 frames at 75 per second. putMsf adds this, so
// LSN 0 is 00:02:00.
constexpr uint32_t kMsfOffset = 150;
// The track number that stands for the lead-out in TOC entries and in READ TOC's starting-track
// field.
constexpr uint8_t kLeadOut = 0xAA;

// ---------------------------------------------------------------------------
// The functions the library stands in front of.

template <typename F>
F nextSymbol(const char* name) {
    // RTLD_NEXT finds the next definition after this library in lookup order, normally the C
    // library's own function. The result is null when there is none.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Each expansion declares a function-local static that is looked up on the first call only. A
// missing symbol makes the wrapper fail with ENOSYS instead of calling through null. It can only
// be used inside functions returning int.
#define REAL(name, type)                                     \
    static const auto real_##name = nextSymbol<type>(#name); \
    if (real_##name == nullptr) {                            \
        errno = ENOSYS;                                      \
        return -1;                                           \
    }

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

// Reads a whole small file through the real open; empty when it cannot.
bool readFile(const std::string& path, std::string* text) {
    // Goes through the real open, not this library's wrapper, so reading the state file or a cue
    // sheet never passes through openDevice.
    static const auto realOpen = nextSymbol<OpenFn>("open");
    const int fd = realOpen(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text->clear();
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        text->append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // True only when the loop stopped at end of file (read returned 0). A read error returns
    // false, leaving whatever text was already appended.
    return n == 0;
}

// Cutting at the first and last non-space keeps inner spaces. The cast to unsigned char keeps
// isspace defined for bytes above 127.
std::string trimmed(std::string text) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    // The reverse iterator's base() points one past the last non-space character, so everything
    // from there on is erased.
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// An unset or empty variable gives the fallback. Otherwise strtol reads leading digits: "12ms"
// gives 12, and "abc" gives 0, not the fallback.
long envNumber(const char* name, long fallback) {
    const std::string text = envText(name);
    return text.empty() ? fallback : std::strtol(text.c_str(), nullptr, 10);
}

// Frame ranges written as "100-399,1200".
struct FrameRanges {
    // Inclusive [first, last] pairs, kept in the order written and searched linearly.
    std::vector<std::pair<long, long>> ranges;

    static FrameRanges parse(const std::string& text) {
        FrameRanges parsed;
        std::istringstream items(text);
        std::string item;
        while (std::getline(items, item, ',')) {
            item = trimmed(item);
            if (item.empty()) {
                continue;
            }
            // The dash is looked for from index 1, so a leading minus is part of the number. "-5"
            // is the single frame -5, while "100-399" splits into 100 and 399.
            const size_t dash = item.find('-', 1);
            const long first = std::strtol(item.c_str(), nullptr, 10);
            const long last = dash == std::string::npos
                                  ? first
                                  : std::strtol(item.c_str() + dash + 1, nullptr, 10);
            // A range written backwards collapses to its first frame: "400-100" stores (400, 400).
            // An item without a dash stores (n, n).
            parsed.ranges.emplace_back(first, std::max(first, last));
        }
        return parsed;
    }

    bool contains(long frame) const {
        return std::any_of(ranges.begin(), ranges.end(), [frame](const auto& range) {
            return frame >= range.first && frame <= range.second;
        });
    }
};

// ---------------------------------------------------------------------------
// The disc: a cue sheet over one raw .bin.

struct Track {
    int number = 0;
    bool audio = true;
    // The LSN of the track's INDEX 01, counted in frames from the start of the bin. Tracks without
    // INDEX 01 keep 0.
    uint32_t start = 0;
    std::string title;
    std::string performer;
};

struct Disc {
    std::vector<Track> tracks;
    // Only whole frames count: a bin of 2352 * 1000 + 100 bytes gives a lead-out of 1000, and the
    // trailing 100 bytes are never served.
    uint32_t leadOut = 0;
    std::string title;
    std::string performer;
    std::string bin;  // the whole image, small in tests

    // READ TOC format 5 answers only when this is true. One non-empty string anywhere, on the disc
    // or on a track, is enough.
    bool hasText() const {
        if (!title.empty() || !performer.empty()) {
            return true;
        }
        return std::any_of(tracks.begin(), tracks.end(), [](const Track& track) {
            return !track.title.empty() || !track.performer.empty();
        });
    }
};

// The next word of a cue line, a quoted one whole.
std::string cueWord(std::istringstream& words) {
    // Skipping whitespace first lets peek see the word's first character, so a quoted word is
    // recognised after any number of spaces.
    words >> std::ws;
    std::string word;
    // A quoted word runs to the closing quote, spaces included: FILE "my disc.bin" BINARY gives
    // "my disc.bin". An unquoted word ends at whitespace.
    if (words.peek() == '"') {
        words.get();
        std::getline(words, word, '"');
    } else {
        words >> word;
    }
    return word;
}

// Returns null when the cue path is empty or unreadable, when the sheet has no TRACK or no FILE,
// or when the bin cannot be read. A returned disc therefore always has at least one track.
std::unique_ptr<Disc> loadDisc(const std::string& cuePath) {
    std::string sheet;
    if (cuePath.empty() || !readFile(cuePath, &sheet)) {
        return nullptr;
    }
    auto disc = std::make_unique<Disc>();
    // The bin is looked up beside the cue sheet: "discs/a.cue" gives "discs", and a bare "a.cue"
    // gives ".".
    const std::string folder =
        cuePath.find('/') == std::string::npos ? "." : cuePath.substr(0, cuePath.rfind('/'));
    std::string binName;
    std::istringstream lines(sheet);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        // Keywords are matched case-insensitively, so "track" and "TRACK" are the same.
        std::transform(keyword.begin(), keyword.end(), keyword.begin(), ::toupper);
        if (keyword == "FILE") {
            // A later FILE line replaces an earlier one, so only the last FILE is loaded. The
            // file-type word after the name is not read.
            binName = cueWord(words);
        } else if (keyword == "TRACK") {
            Track track;
            words >> track.number;
            // Only the mode word AUDIO makes an audio track. MODE1/2352 or any other word marks a
            // data track.
            track.audio = cueWord(words) == "AUDIO";
            disc->tracks.push_back(track);
        } else if (keyword == "INDEX") {
            int index = -1;
            std::string msf;
            words >> index >> msf;
            unsigned m = 0, s = 0, f = 0;
            // Only INDEX 01 sets the start. Cue MSF counts from the start of the file with no
            // 150-frame offset: 03:02:10 is (3*60+2)*75+10 = 13660.
            if (index == 1 && !disc->tracks.empty() &&
                std::sscanf(msf.c_str(), "%u:%u:%u", &m, &s, &f) == 3) {
                disc->tracks.back().start = (m * 60 + s) * 75 + f;
            }
        } else if (keyword == "TITLE" || keyword == "PERFORMER") {
            const std::string value = cueWord(words);
            const bool title = keyword == "TITLE";
            // TITLE and PERFORMER before the first TRACK belong to the disc. After it, they belong
            // to the most recent track.
            if (disc->tracks.empty()) {
                (title ? disc->title : disc->performer) = value;
            } else {
                (title ? disc->tracks.back().title : disc->tracks.back().performer) = value;
            }
        }
    }
    if (disc->tracks.empty() || binName.empty()) {
        return nullptr;
    }
    // An absolute FILE name is used as written. Any other name is joined to the cue sheet's
    // folder.
    const std::string bin = binName.front() == '/' ? binName : folder + "/" + binName;
    if (!readFile(bin, &disc->bin)) {
        return nullptr;
    }
    disc->leadOut = static_cast<uint32_t>(disc->bin.size() / kFrameBytes);
    return disc;
}

// ---------------------------------------------------------------------------
// CD-Text packs (READ TOC format 5): 18 bytes each, a CRC-16 over the first 16.

uint16_t cdTextCrc(const uint8_t* data, size_t size) {
    // Each byte is XORed into the high byte and shifted out bit by bit, XORing 0x1021 whenever a
    // set bit leaves the top. The sum starts at 0 and is complemented at the end.
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return static_cast<uint16_t>(~crc);
}

// Packs pile up in packs_ with one running sequence number. All addTextPacks calls must come
// before finish, because the size packs it adds read counts_ and sequence_.
class CdTextBuilder {
  public:
    void addTextPacks(uint8_t type, const std::vector<std::string>& strings, int firstTrack) {
        // All strings are joined, each ending in a NUL. The first string is the disc's (track byte
        // 0); the rest are numbered from firstTrack, one per track.
        std::string stream;
        std::vector<std::pair<size_t, int>> starts;  // where each string starts, its track
        for (size_t i = 0; i < strings.size(); ++i) {
            // With firstTrack 1 and strings {"Album", "A", "B"}, the starts are (0,0), (6,1) and
            // (8,2), and the stream is 10 bytes.
            starts.emplace_back(stream.size(), i == 0 ? 0 : firstTrack + static_cast<int>(i) - 1);
            stream += strings[i];
            stream += '\0';
        }
        // Each pack carries 12 stream bytes, and a string may run across packs. A 10-byte stream
        // makes one pack; a 16-byte one makes packs at 0 and 12.
        for (size_t at = 0; at < stream.size(); at += 12) {
            // The pack names the string its first byte belongs to, and how
            // many of that string's characters came before (at most 15).
            size_t owner = 0;
            // The owner is the last string starting at or before this offset. With {"Greatest
            // Hits", "X"} (starts 0 and 14), the pack at 12 belongs to string 0 at position 12.
            while (owner + 1 < starts.size() && starts[owner + 1].first <= at) {
                ++owner;
            }
            const size_t position = std::min<size_t>(at - starts[owner].first, 15);
            uint8_t text[12] = {};
            // The final pack copies only the bytes left; its tail stays zero from the initialiser.
            std::memcpy(text, stream.data() + at, std::min<size_t>(12, stream.size() - at));
            addPack(type, static_cast<uint8_t>(starts[owner].second),
                    static_cast<uint8_t>(position), text);
        }
    }

    // The size information closing the block: three 0x8F packs.
    std::vector<uint8_t> finish(int firstTrack, int lastTrack) {
        // 36 bytes spread over the three 0x8F packs, 12 text bytes each.
        uint8_t info[36] = {};
        info[0] = 0x00;  // ISO 8859-1
        info[1] = static_cast<uint8_t>(firstTrack);
        info[2] = static_cast<uint8_t>(lastTrack);
        // Pack types from 0x80 up count into info[4] onward: titles (0x80) at info[4], performers
        // (0x81) at info[5].
        for (const auto& [type, count] : counts_) {
            info[4 + (type - 0x80)] = static_cast<uint8_t>(count);
        }
        // info[19] holds the count of 0x8F packs themselves, which is always three.
        info[4 + 0x0F] = 3;
        // sequence_ equals the number of packs made so far. The three size packs take sequence_ to
        // sequence_+2: after 5 text packs (0..4) they are 5, 6 and 7, so info[20] is 7.
        info[20] = static_cast<uint8_t>(sequence_ + 2);  // last sequence number of block 0
        info[28] = 0x09;                                 // English
        for (int i = 0; i < 3; ++i) {
            // Each size pack's track byte carries its index, 0 to 2, so the 36 bytes can be put
            // back together in order.
            addPack(0x8F, static_cast<uint8_t>(i), 0, info + 12 * i);
        }
        return packs_;
    }

  private:
    void addPack(uint8_t type, uint8_t track, uint8_t position, const uint8_t* text) {
        // Pack header: type, track, sequence number (post-incremented, so packs number 0, 1, 2,
        // ...), character position. Twelve text bytes follow, then the CRC, big-endian, in bytes
        // 16 and 17.
        uint8_t pack[18] = {type, track, static_cast<uint8_t>(sequence_++), position};
        std::memcpy(pack + 4, text, 12);
        const uint16_t crc = cdTextCrc(pack, 16);
        pack[16] = static_cast<uint8_t>(crc >> 8);
        pack[17] = static_cast<uint8_t>(crc);
        packs_.insert(packs_.end(), pack, pack + 18);
        // Only text packs are counted, so counts_ never has an entry for 0x8F.
        if (type != 0x8F) {
            ++counts_[type];
        }
    }

    std::vector<uint8_t> packs_;
    std::map<uint8_t, int> counts_;
    int sequence_ = 0;
};

// Relies on at least one track, which loadDisc ensures. A type whose strings are all empty is left
// out, so a disc with titles only yields 0x80 packs plus the three 0x8F packs.
std::vector<uint8_t> cdTextOf(const Disc& disc) {
    CdTextBuilder builder;
    const int first = disc.tracks.front().number;
    // The pointer to member picks title or performer, giving one list: the disc's value, then each
    // track's in disc order.
    const auto collect = [&disc](std::string Track::*field, const std::string& discValue) {
        std::vector<std::string> strings{discValue};
        for (const Track& track : disc.tracks) {
            strings.push_back(track.*field);
        }
        return strings;
    };
    std::vector<std::string> titles = collect(&Track::title, disc.title);
    std::vector<std::string> performers = collect(&Track::performer, disc.performer);
    const auto anyText = [](const std::vector<std::string>& strings) {
        return std::any_of(strings.begin(), strings.end(),
                           [](const std::string& s) { return !s.empty(); });
    };
    if (anyText(titles)) {
        builder.addTextPacks(0x80, titles, first);
    }
    if (anyText(performers)) {
        builder.addTextPacks(0x81, performers, first);
    }
    return builder.finish(first, disc.tracks.back().number);
}

// ---------------------------------------------------------------------------
// The drive.

struct Sense {
    // Sense key, additional sense code and qualifier, as placed in bytes 2, 12 and 13 of
    // fixed-format sense data.
    uint8_t key = 0, asc = 0, ascq = 0;
};

// Key 0x02 is NOT READY, 0x06 UNIT ATTENTION, 0x03 MEDIUM ERROR and 0x05 ILLEGAL REQUEST; the
// codes after the key tell which case.
constexpr Sense kNoDisc{0x02, 0x3A, 0x00};
constexpr Sense kTrayOpen{0x02, 0x3A, 0x02};
constexpr Sense kBecomingReady{0x02, 0x04, 0x01};
constexpr Sense kMediumChanged{0x06, 0x28, 0x00};
constexpr Sense kUnrecoveredRead{0x03, 0x11, 0x05};
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
constexpr Sense kOutOfRange{0x05, 0x21, 0x00};
constexpr Sense kInvalidField{0x05, 0x24, 0x00};

// What refresh makes of the state file for the current call.
enum class Presence { Disc, None, TrayOpen, NotReady };

void appendLine(const std::string& path, const std::string& line);

// One instance holds the environment settings, read once, and the disc state. Every entry point
// takes mutex_. Each ioctl re-reads the state file through refresh before answering, so a test
// switches discs by rewriting that file.
class Drive {
  public:
    static Drive& instance() {
        static Drive* drive = new Drive();  // never destroyed: calls may come during exit
        return *drive;
    }

    // The device path is read once and compared as an exact string. Another spelling of the same
    // node, such as "/dev/./sr0", is not taken as the device. A null path never matches.
    static bool isDevicePath(const char* path) {
        static const std::string device = [] {
            const std::string set = envText("STANDIN_DEVICE");
            return set.empty() ? std::string("/dev/sr0") : set;
        }();
        return path != nullptr && device == path;
    }

    int openErrno() const { return openErrno_; }

    // fds_ holds the descriptors handed out by openDevice. ioctl, fstat and the fd-based stat
    // calls consult it to decide whether a call is for the drive.
    void remember(int fd) {
        std::lock_guard lock(mutex_);
        fds_.insert(fd);
    }

    void forget(int fd) {
        std::lock_guard lock(mutex_);
        fds_.erase(fd);
    }

    bool owns(int fd) {
        std::lock_guard lock(mutex_);
        return fds_.count(fd) != 0;
    }

    // Runs refresh, so it may load, switch or drop the disc and set the unit-attention and
    // media-changed flags as a side effect.
    bool discIn() {
        std::lock_guard lock(mutex_);
        return refresh() == Presence::Disc;
    }

    int ioctl(unsigned long request, void* arg);

  private:
    // Every variable except the state file's contents is read here, once. Defaults:
    // STANDIN_BAD_READS 0 makes bad frames fail every time, and STANDIN_HANG_FRAME -1 means no
    // read hangs.
    Drive()
        : cue_(envText("STANDIN_CUE")),
          statePath_(envText("STANDIN_STATE")),
          logPath_(envText("STANDIN_LOG")),
          tracePath_(envText("STANDIN_TRACE")),
          badFrames_(FrameRanges::parse(envText("STANDIN_BAD_FRAMES"))),
          flakyFrames_(FrameRanges::parse(envText("STANDIN_FLAKY_FRAMES"))),
          badReads_(envNumber("STANDIN_BAD_READS", 0)),
          failDelayMs_(envNumber("STANDIN_FAIL_DELAY_MS", 0)),
          readDelayMs_(envNumber("STANDIN_READ_DELAY_MS", 0)),
          hangFrame_(envNumber("STANDIN_HANG_FRAME", -1)),
          openErrno_(static_cast<int>(envNumber("STANDIN_OPEN_ERRNO", 0))),
          noCdText_(envNumber("STANDIN_NO_CDTEXT", 0) != 0),
          offset_(envNumber("STANDIN_OFFSET", 0)) {
        // The text is split at '|' into vendor, model and revision. Parts that are missing stay
        // empty and are served as spaces.
        std::string inquiry = envText("STANDIN_INQUIRY");
        if (inquiry.empty()) {
            inquiry = "TONVALE|DRIVE STAND-IN|1.0";
        }
        std::istringstream parts(inquiry);
        std::getline(parts, vendor_, '|');
        std::getline(parts, model_, '|');
        std::getline(parts, revision_, '|');
    }

    // No state path, or an unreadable file, gives empty text, which refresh treats like "disc".
    std::string stateText() {
        std::string text;
        if (statePath_.empty() || !readFile(statePath_, &text)) {
            return std::string();
        }
        return trimmed(text);
    }

    // Reads the state file and puts in or takes out the disc it names. A
    // disc put in (after none, or another one) is told once by the next
    // command with UNIT ATTENTION, as a drive does.
    Presence refresh() {
        const std::string state = stateText();
        Presence presence = Presence::Disc;
        std::string wanted = cue_;
        if (state == "none") {
            presence = Presence::None;
        } else if (state == "open") {
            presence = Presence::TrayOpen;
        } else if (state == "notready") {
            presence = Presence::NotReady;
        } else if (state.rfind("cue", 0) == 0 && state.size() > 3 && std::isspace(state[3])) {
            wanted = trimmed(state.substr(3));
        }
        // Any state but a disc, or no cue to load, drops the loaded disc and flags the change for
        // CDROM_MEDIA_CHANGED. Having no cue at all is reported as no disc.
        if (presence != Presence::Disc || wanted.empty()) {
            if (disc_ != nullptr) {
                disc_.reset();
                loadedCue_.clear();
                mediaChanged_ = true;
            }
            return wanted.empty() && presence == Presence::Disc ? Presence::None : presence;
        }
        // The files are reloaded only when nothing is loaded or the wanted cue path differs. The
        // same path keeps the disc read earlier, even if the files on disk changed.
        if (disc_ == nullptr || wanted != loadedCue_) {
            disc_ = loadDisc(wanted);
            // A cue that fails to load counts as no disc. Since disc_ is now null, the next call
            // tries again.
            if (disc_ == nullptr) {
                loadedCue_.clear();
                return Presence::None;
            }
            // The first disc ever present raises no UNIT ATTENTION. Each disc loaded after one has
            // been seen raises it once and clears the per-frame failure counts, so
            // STANDIN_BAD_READS starts over.
            if (seenAnything_) {
                unitAttention_ = true;
                mediaChanged_ = true;
                failedReads_.clear();
            }
            loadedCue_ = wanted;
        }
        seenAnything_ = true;
        return Presence::Disc;
    }

    // A present disc maps to an all-zero sense, meaning no sense.
    static Sense senseOf(Presence presence) {
        switch (presence) {
            case Presence::None:
                return kNoDisc;
            case Presence::TrayOpen:
                return kTrayOpen;
            case Presence::NotReady:
                return kBecomingReady;
            case Presence::Disc:
                break;
        }
        return Sense{};
    }

    int legacyIoctl(unsigned long request, void* arg, Presence presence);
    int packet(cdrom_generic_command* command, std::unique_lock<std::recursive_mutex>& lock);
    bool readCd(const uint8_t* cdb, uint8_t* out, size_t room, Sense* sense,
                std::unique_lock<std::recursive_mutex>& lock);
    bool readToc(const uint8_t* cdb, std::vector<uint8_t>* data, Sense* sense);
    void serveAudio(uint32_t lsn, uint32_t count, uint8_t* out);
    void log(long lsn, long count, bool ok);
    std::vector<uint8_t> inquiry() const;

    // One lock guards all drive state. The unique_lock taken in ioctl is handed down so readCd can
    // release it while it sleeps.
    std::recursive_mutex mutex_;
    std::set<int> fds_;
    const std::string cue_;
    const std::string statePath_;
    const std::string logPath_;
    const std::string tracePath_;
    const FrameRanges badFrames_;
    const FrameRanges flakyFrames_;
    const long badReads_;
    const long failDelayMs_;
    const long readDelayMs_;
    const long hangFrame_;
    const int openErrno_;
    const bool noCdText_;
    const long offset_;
    std::string vendor_, model_, revision_;

    std::unique_ptr<Disc> disc_;
    std::string loadedCue_;
    bool seenAnything_ = false;
    // Set by refresh when a new disc goes in. It is cleared by the next packet command other than
    // INQUIRY and REQUEST SENSE, or by a hung read that ends.
    bool unitAttention_ = false;
    // Set on removal and on each load after the first. CDROM_MEDIA_CHANGED reads it and clears it.
    bool mediaChanged_ = false;
    // Set once the first hang ends; later reads covering the hang frame go straight through.
    bool hangOver_ = false;
    // Sense of the last failed packet command. REQUEST SENSE returns it once, then clears it.
    Sense lastSense_;
    std::map<long, long> failedReads_;  // bad frame -> reads that failed on it
    // Counts every flaky frame served, so each read of the same frame is scrambled differently.
    uint32_t flakyReads_ = 0;
};

void putBig32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// LSN 13660 becomes 13810 frames: 13810 / 4500 = 3 minutes, 13810 / 75 % 60 = 4 seconds, 13810 %
// 75 = 10 frames, so 03:04:10.
void putMsf(uint8_t* at, uint32_t lsn) {
    const uint32_t frames = lsn + kMsfOffset;
    at[0] = static_cast<uint8_t>(frames / (60 * 75));
    at[1] = static_cast<uint8_t>(frames / 75 % 60);
    at[2] = static_cast<uint8_t>(frames % 75);
}

// The trace line is written before the command runs, so a read that hangs still shows up in the
// trace.
int Drive::ioctl(unsigned long request, void* arg) {
    std::unique_lock lock(mutex_);
    if (!tracePath_.empty()) {
        char line[96];
        if (request == CDROM_SEND_PACKET) {
            const uint8_t* cdb = static_cast<cdrom_generic_command*>(arg)->cmd;
            std::snprintf(line, sizeof line,
                          "packet %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n", cdb[0],
                          cdb[1], cdb[2], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9]);
        } else {
            std::snprintf(line, sizeof line, "ioctl 0x%lx\n", request);
        }
        appendLine(tracePath_, line);
    }
    // Packet commands refresh inside packet, which also needs the lock for readCd's sleeps. Legacy
    // ioctls refresh here and get the resulting presence.
    if (request == CDROM_SEND_PACKET) {
        return packet(static_cast<cdrom_generic_command*>(arg), lock);
    }
    return legacyIoctl(request, arg, refresh());
}

int Drive::legacyIoctl(unsigned long request, void* arg, Presence presence) {
    // A drive that is not ready fails with EIO; no disc or an open tray fails with ENOMEDIUM.
    const auto noMedium = [presence] {
        errno = presence == Presence::NotReady ? EIO : ENOMEDIUM;
        return -1;
    };
    switch (request) {
        case CDROM_GET_CAPABILITY:
            return CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED |
                   CDC_MULTI_SESSION | CDC_MCN | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO |
                   CDC_DRIVE_STATUS | CDC_GENERIC_PACKET;
        case CDROM_DRIVE_STATUS:
            switch (presence) {
                case Presence::Disc:
                    return CDS_DISC_OK;
                case Presence::None:
                    return CDS_NO_DISC;
                case Presence::TrayOpen:
                    return CDS_TRAY_OPEN;
                case Presence::NotReady:
                    return CDS_DRIVE_NOT_READY;
            }
            return CDS_NO_INFO;
        // Two audio tracks and one data track give CDS_MIXED, data tracks only give CDS_DATA_1,
        // and audio only gives CDS_AUDIO.
        case CDROM_DISC_STATUS: {
            if (presence != Presence::Disc) {
                return presence == Presence::TrayOpen ? CDS_TRAY_OPEN : CDS_NO_DISC;
            }
            const bool anyAudio = std::any_of(disc_->tracks.begin(), disc_->tracks.end(),
                                              [](const Track& t) { return t.audio; });
            const bool anyData = std::any_of(disc_->tracks.begin(), disc_->tracks.end(),
                                             [](const Track& t) { return !t.audio; });
            return anyAudio && anyData ? CDS_MIXED : anyData ? CDS_DATA_1 : CDS_AUDIO;
        }
        // Reports the flag and clears it, whatever the presence: the first call after a change
        // returns 1, the next 0.
        case CDROM_MEDIA_CHANGED: {
            const bool changed = mediaChanged_;
            mediaChanged_ = false;
            return changed ? 1 : 0;
        }
        case CDROMREADTOCHDR: {
            if (presence != Presence::Disc) {
                return noMedium();
            }
            auto* header = static_cast<cdrom_tochdr*>(arg);
            header->cdth_trk0 = static_cast<uint8_t>(disc_->tracks.front().number);
            header->cdth_trk1 = static_cast<uint8_t>(disc_->tracks.back().number);
            return 0;
        }
        // Track 0xAA is answered with the lead-out. Any other number missing from the disc fails
        // with EINVAL.
        case CDROMREADTOCENTRY: {
            if (presence != Presence::Disc) {
                return noMedium();
            }
            auto* entry = static_cast<cdrom_tocentry*>(arg);
            uint32_t start = disc_->leadOut;
            bool data = false;
            if (entry->cdte_track != kLeadOut) {
                const auto it =
                    std::find_if(disc_->tracks.begin(), disc_->tracks.end(),
                                 [entry](const Track& t) { return t.number == entry->cdte_track; });
                if (it == disc_->tracks.end()) {
                    errno = EINVAL;
                    return -1;
                }
                start = it->start;
                data = !it->audio;
            }
            // ADR 1, a position in the Q channel. Data tracks get the CDROM_DATA_TRACK control bit
            // and data mode 1.
            entry->cdte_adr = 1;
            entry->cdte_ctrl = data ? CDROM_DATA_TRACK : 0;
            entry->cdte_datamode = data ? 1 : 0;
            // The MSF format includes the 150-frame offset; the LBA format gives the raw LSN, so
            // track start 0 is 00:02:00 or 0.
            if (entry->cdte_format == CDROM_MSF) {
                uint8_t msf[3];
                putMsf(msf, start);
                entry->cdte_addr.msf.minute = msf[0];
                entry->cdte_addr.msf.second = msf[1];
                entry->cdte_addr.msf.frame = msf[2];
            } else {
                entry->cdte_addr.lba = static_cast<int>(start);
            }
            return 0;
        }
        // One session only: the last session starts at address 0, which is 00:02:00 in MSF.
        case CDROMMULTISESSION: {
            if (presence != Presence::Disc) {
                return noMedium();
            }
            auto* session = static_cast<cdrom_multisession*>(arg);
            session->xa_flag = 0;
            if (session->addr_format == CDROM_MSF) {
                session->addr.msf.minute = 0;
                session->addr.msf.second = 2;
                session->addr.msf.frame = 0;
            } else {
                session->addr.lba = 0;
            }
            return 0;
        }
        // Accepted and ignored: eject and close-tray leave the state file and the loaded disc as
        // they were.
        case CDROM_LOCKDOOR:
        case CDROM_SELECT_SPEED:
        case CDROM_SET_OPTIONS:
        case CDROM_CLEAR_OPTIONS:
        case CDROMEJECT:
        case CDROMCLOSETRAY:
            return 0;
        // ENOTTY is what the kernel returns for an ioctl a device does not handle.
        default:
            errno = ENOTTY;
            return -1;
    }
}

// Standard INQUIRY data, 36 bytes: the additional length 31 covers everything after byte 4.
// Vendor, model and revision sit at 8, 16 and 32, are cut to 8, 16 and 4 bytes, and are padded
// with spaces.
std::vector<uint8_t> Drive::inquiry() const {
    std::vector<uint8_t> data(36, ' ');
    data[0] = 0x05;  // CD/DVD device
    data[1] = 0x80;  // removable medium
    data[2] = 0x05;
    data[3] = 0x02;
    data[4] = 31;
    data[5] = data[6] = data[7] = 0;
    std::memcpy(data.data() + 8, vendor_.data(), std::min<size_t>(8, vendor_.size()));
    std::memcpy(data.data() + 16, model_.data(), std::min<size_t>(16, model_.size()));
    std::memcpy(data.data() + 32, revision_.data(), std::min<size_t>(4, revision_.size()));
    return data;
}

// After refresh, INQUIRY and REQUEST SENSE are answered in any state. Any other command first
// reports a pending unit attention once, then fails without a disc, and otherwise runs by opcode.
// Answers built in data are copied out at the end.
int Drive::packet(cdrom_generic_command* command, std::unique_lock<std::recursive_mutex>& lock) {
    const uint8_t* cdb = command->cmd;
    const uint8_t opcode = cdb[0];
    std::vector<uint8_t> data;
    Sense sense;
    bool ok = true;
    bool direct = false;  // the command wrote its data into the buffer itself

    const Presence presence = refresh();
    if (opcode == 0x12) {  // INQUIRY
        data = inquiry();
    } else if (opcode == 0x03) {  // REQUEST SENSE
        // Without a disc this reports the presence sense. With one it reports the last failure's
        // sense, then clears it, so a second REQUEST SENSE reports none. Fixed format 0x70 with
        // additional length 10 makes 18 bytes.
        const Sense pending = presence != Presence::Disc ? senseOf(presence) : lastSense_;
        data.assign(18, 0);
        data[0] = 0x70;
        data[2] = pending.key;
        data[7] = 10;
        data[12] = pending.asc;
        data[13] = pending.ascq;
        lastSense_ = Sense{};
    } else if (unitAttention_) {
        unitAttention_ = false;
        ok = false;
        sense = kMediumChanged;
    } else if (presence != Presence::Disc) {
        ok = false;
        sense = senseOf(presence);
    } else {
        switch (opcode) {
            case 0x00:  // TEST UNIT READY
                break;
            case 0xBE:  // READ CD
                // READ CD writes into the caller's buffer itself, bounded by buflen, so the copy
                // below is skipped for it.
                ok = readCd(cdb, command->buffer, command->buflen, &sense, lock);
                direct = true;
                break;
            case 0x43:  // READ TOC/PMA/ATIP
                ok = readToc(cdb, &data, &sense);
                break;
            case 0x5A:    // MODE SENSE (10)
            case 0x1A: {  // MODE SENSE (6)
                // The page code is the low 6 bits. Only 0x2A and "all pages" (0x3F) are served,
                // and both get this one page.
                const uint8_t page = cdb[2] & 0x3F;
                if (page != 0x2A && page != 0x3F) {
                    ok = false;
                    sense = kInvalidField;
                    break;
                }
                // The CD capabilities page: reads CD-DA, CD-DA stream is accurate.
                std::vector<uint8_t> capabilities(22, 0);
                capabilities[0] = 0x2A;
                capabilities[1] = 20;
                capabilities[2] = 0x03;  // reads CD-R, CD-RW
                capabilities[5] = 0x03;  // CD-DA commands supported, stream accurate
                capabilities[6] = 0x29;  // tray, eject, lock
                // The mode data length leaves out its own field: 2 bytes in MODE SENSE (10), 1 in
                // (6). That gives 8 + 22 - 2 = 28 and 4 + 22 - 1 = 25.
                const size_t header = opcode == 0x5A ? 8 : 4;
                data.assign(header, 0);
                const size_t length = header + capabilities.size() - (opcode == 0x5A ? 2 : 1);
                if (opcode == 0x5A) {
                    data[0] = static_cast<uint8_t>(length >> 8);
                    data[1] = static_cast<uint8_t>(length);
                } else {
                    data[0] = static_cast<uint8_t>(length);
                }
                data.insert(data.end(), capabilities.begin(), capabilities.end());
                break;
            }
            case 0x1B:  // START STOP UNIT
            case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
            case 0xBB:  // SET CD SPEED
                break;
            default:
                ok = false;
                sense = kInvalidOpcode;
                break;
        }
    }
    // The answer is cut to buflen. A null buffer receives nothing, yet the command still succeeds.
    if (ok && !direct && command->buffer != nullptr) {
        std::memcpy(command->buffer, data.data(), std::min<size_t>(data.size(), command->buflen));
    }
    if (ok) {
        command->stat = 0;
        return 0;
    }
    // A failure keeps its sense for REQUEST SENSE, sets CHECK CONDITION and fills the caller's
    // sense buffer if there is one. Like the kernel, it returns -1 with EIO.
    lastSense_ = sense;
    command->stat = 2;  // CHECK CONDITION
    if (command->sense != nullptr) {
        auto* raw = reinterpret_cast<uint8_t*>(command->sense);
        std::memset(raw, 0, sizeof(request_sense));
        raw[0] = 0x70;
        raw[2] = sense.key;
        raw[7] = 10;
        raw[12] = sense.asc;
        raw[13] = sense.ascq;
    }
    errno = EIO;
    return -1;
}

bool Drive::readToc(const uint8_t* cdb, std::vector<uint8_t>* data, Sense* sense) {
    // The MSF bit is bit 1 of byte 1. A format of 0 in byte 2 can be overridden by the top two
    // bits of byte 9: cdb[9] = 0x40 selects format 1.
    const bool msf = (cdb[1] & 0x02) != 0;
    uint8_t format = cdb[2] & 0x0F;
    if (format == 0 && (cdb[9] & 0xC0) != 0) {
        format = cdb[9] >> 6;
    }
    // Byte 6 is the starting track. Bytes 7 and 8 are the allocation length, and the answer is cut
    // to it.
    const uint8_t startTrack = cdb[6];
    const size_t allocation = static_cast<size_t>(cdb[7] << 8 | cdb[8]);
    const Disc& disc = *disc_;
    std::vector<uint8_t> body;
    uint8_t first = 0, last = 0;
    const auto putAddress = [msf](uint8_t* at, uint32_t lsn) {
        if (msf) {
            at[0] = 0;
            putMsf(at + 1, lsn);
        } else {
            putBig32(at, lsn);
        }
    };
    switch (format) {
        case 0: {  // the table of contents
            first = static_cast<uint8_t>(disc.tracks.front().number);
            last = static_cast<uint8_t>(disc.tracks.back().number);
            // A start past the last track is refused unless it is 0xAA, which asks for the
            // lead-out descriptor alone.
            if (startTrack > last && startTrack != kLeadOut) {
                *sense = kInvalidField;
                return false;
            }
            const auto descriptor = [&](uint8_t control, uint8_t number, uint32_t lsn) {
                // Descriptor: reserved, ADR 1 in the high nibble with the control bits (4 for
                // data), track number, reserved, then a 4-byte address.
                uint8_t entry[8] = {0, static_cast<uint8_t>(0x10 | control), number, 0};
                putAddress(entry + 4, lsn);
                body.insert(body.end(), entry, entry + 8);
            };
            for (const Track& track : disc.tracks) {
                // Start 0 or 1 lists every track. A later start lists that track onward, and 0xAA
                // lists none. The lead-out always closes the list.
                if (track.number >= startTrack && startTrack != kLeadOut) {
                    descriptor(track.audio ? 0 : 4, static_cast<uint8_t>(track.number),
                               track.start);
                }
            }
            descriptor(0, kLeadOut, disc.leadOut);
            break;
        }
        // A single session, described by the first track's number, control and start.
        case 1: {  // sessions: one
            first = last = 1;
            uint8_t entry[8] = {0, static_cast<uint8_t>(disc.tracks.front().audio ? 0x10 : 0x14),
                                static_cast<uint8_t>(disc.tracks.front().number), 0};
            putAddress(entry + 4, disc.tracks.front().start);
            body.assign(entry, entry + 8);
            break;
        }
        // Each 11-byte descriptor has session 1, ADR/control, TNO 0, the POINT, then
        // PMIN/PSEC/PFRAME. A0 carries the first track number as PMIN, A1 the last, and A2 the
        // lead-out MSF. One point per track follows.
        case 2: {  // the full TOC, as the Q channel of the lead-in gives it
            first = last = 1;
            const auto point = [&body](uint8_t control, uint8_t pointNumber, const uint8_t pm[3]) {
                uint8_t entry[11] = {1,     static_cast<uint8_t>(0x10 | control),
                                     0,     pointNumber,
                                     0,     0,
                                     0,     0,
                                     pm[0], pm[1],
                                     pm[2]};
                body.insert(body.end(), entry, entry + 11);
            };
            const uint8_t firstControl = disc.tracks.front().audio ? 0 : 4;
            const uint8_t lastControl = disc.tracks.back().audio ? 0 : 4;
            const uint8_t a0[3] = {static_cast<uint8_t>(disc.tracks.front().number), 0, 0};
            const uint8_t a1[3] = {static_cast<uint8_t>(disc.tracks.back().number), 0, 0};
            uint8_t a2[3];
            putMsf(a2, disc.leadOut);
            point(firstControl, 0xA0, a0);
            point(lastControl, 0xA1, a1);
            point(lastControl, 0xA2, a2);
            for (const Track& track : disc.tracks) {
                uint8_t at[3];
                putMsf(at, track.start);
                point(track.audio ? 0 : 4, static_cast<uint8_t>(track.number), at);
            }
            break;
        }
        case 5: {  // CD-Text
            // Format 5 fails with INVALID FIELD when STANDIN_NO_CDTEXT is set or the disc has no
            // text at all.
            if (noCdText_ || !disc.hasText()) {
                *sense = kInvalidField;
                return false;
            }
            body = cdTextOf(disc);
            break;
        }
        default:
            *sense = kInvalidField;
            return false;
    }
    // The length counts the bytes after itself: two tracks in format 0 give 3 * 8 = 24 descriptor
    // bytes, a length of 26 and 28 bytes in all.
    const size_t length = body.size() + 2;
    data->assign({static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), first, last});
    data->insert(data->end(), body.begin(), body.end());
    // Only the data is cut. The length field still gives the full size, so a caller asking for 4
    // bytes learns how much to ask for next.
    if (data->size() > allocation) {
        data->resize(allocation);
    }
    return true;
}

// Copies frames as a drive with the read offset gives them: its sample p is
// the disc's sample p - offset, silence outside the disc.
void Drive::serveAudio(uint32_t lsn, uint32_t count, uint8_t* out) {
    // With offset +6, reading LSN 0 gives 6 samples (24 bytes) of silence, then the disc from
    // sample 0. With -6, it starts at disc sample 6.
    const int64_t total = int64_t{disc_->leadOut} * kSamplesPerFrame;
    const int64_t first = int64_t{lsn} * kSamplesPerFrame - offset_;
    const int64_t samples = int64_t{count} * kSamplesPerFrame;
    const int64_t from = std::clamp<int64_t>(first, 0, total);
    const int64_t to = std::clamp<int64_t>(first + samples, 0, total);
    // The whole output is zeroed first, so any part before sample 0 or past the lead-out stays
    // silence.
    std::memset(out, 0, static_cast<size_t>(samples * 4));
    if (to > from) {
        // The copy lands (from - first) samples into the output: with first = -6 and from = 0, it
        // starts 24 bytes in.
        std::memcpy(out + (from - first) * 4, disc_->bin.data() + from * 4,
                    static_cast<size_t>((to - from) * 4));
    }
    // A flaky frame never reads the same twice.
    for (uint32_t i = 0; i < count; ++i) {
        if (!flakyFrames_.contains(lsn + i)) {
            continue;
        }
        // The seed mixes the running read counter with the frame number. A linear congruential
        // step then gives a mask for each 4-byte word, and the forced low bit makes every word
        // differ from the disc's.
        uint32_t noise = 0x9E3779B9u * ++flakyReads_ + (lsn + i);
        for (uint32_t b = 0; b < kFrameBytes; b += 4) {
            noise = noise * 1664525u + 1013904223u;
            uint32_t value;
            std::memcpy(&value, out + i * kFrameBytes + b, 4);
            value ^= (noise | 1u);
            std::memcpy(out + i * kFrameBytes + b, &value, 4);
        }
    }
}

// Opened per line through the real open, created with mode 0644 if missing, and written with
// O_APPEND. An open failure drops the line, and a short write is not retried.
void appendLine(const std::string& path, const std::string& line) {
    static const auto realOpen = nextSymbol<OpenFn>("open");
    const int fd = realOpen(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

// One line per READ CD request, for example "read 1200 16 fail".
void Drive::log(long lsn, long count, bool ok) {
    if (!logPath_.empty()) {
        appendLine(logPath_, "read " + std::to_string(lsn) + " " + std::to_string(count) +
                                 (ok ? " ok\n" : " fail\n"));
    }
}

bool Drive::readCd(const uint8_t* cdb, uint8_t* out, size_t room, Sense* sense,
                   std::unique_lock<std::recursive_mutex>& lock) {
    // The LSN comes from bytes 2 to 5, big-endian and signed. The count is the 24-bit transfer
    // length in bytes 6 to 8.
    const int32_t lsn = static_cast<int32_t>(uint32_t{cdb[2]} << 24 | uint32_t{cdb[3]} << 16 |
                                             uint32_t{cdb[4]} << 8 | cdb[5]);
    const uint32_t count = uint32_t{cdb[6]} << 16 | uint32_t{cdb[7]} << 8 | cdb[8];
    // The mutex is released while sleeping, so other threads can issue commands during delays and
    // hangs. The disc may therefore be gone or changed when the lock comes back.
    const auto sleepUnlocked = [&lock](long ms) {
        if (ms > 0) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            lock.lock();
        }
    };
    const auto covers = [lsn, count](long frame) {
        // The frame must lie in [lsn, lsn + count). The 64-bit sum cannot overflow near the top of
        // the LSN range.
        return frame >= lsn && frame < int64_t{lsn} + count;
    };

    // A hung read returns when the state file changes, and then for good.
    if (hangFrame_ >= 0 && !hangOver_ && covers(hangFrame_)) {
        // Polls every 20 ms until the state file text differs from its text when the read began.
        // Rewriting "disc" to "open" then fails this read with the tray-open sense.
        const std::string before = stateText();
        while (stateText() == before) {
            sleepUnlocked(20);
        }
        hangOver_ = true;
        // If the new state names another cue, the read fails with MEDIUM CHANGED and uses up that
        // unit attention, so the next command goes through.
        const Presence presence = refresh();
        if (unitAttention_ || presence != Presence::Disc) {
            *sense = unitAttention_ ? kMediumChanged : senseOf(presence);
            unitAttention_ = false;
            log(lsn, count, false);
            return false;
        }
    }
    sleepUnlocked(readDelayMs_);
    if (disc_ == nullptr) {  // taken out while this read slept
        *sense = kNoDisc;
        log(lsn, count, false);
        return false;
    }
    // The whole request must end at or before the lead-out: with lead-out 1000, LSN 990 count 10
    // passes and count 11 fails.
    if (lsn < 0 || int64_t{lsn} + count > disc_->leadOut) {
        *sense = kOutOfRange;
        log(lsn, count, false);
        return false;
    }
    bool bad = false;
    // Every bad frame inside the request that still has failures left is counted, and one is
    // enough to fail the whole request. With STANDIN_BAD_READS 2, three reads covering frame 100
    // give fail, fail, ok; with 0 or less, every read fails.
    for (const auto& [firstBad, lastBad] : badFrames_.ranges) {
        const long from = std::max<long>(firstBad, lsn);
        const long to = std::min<long>(lastBad, int64_t{lsn} + count - 1);
        for (long frame = from; frame <= to; ++frame) {
            long& failures = failedReads_[frame];
            if (badReads_ <= 0 || failures < badReads_) {
                ++failures;
                bad = true;
            }
        }
    }
    if (bad) {
        sleepUnlocked(failDelayMs_);
        *sense = kUnrecoveredRead;
        log(lsn, count, false);
        return false;
    }
    // Only frames that fit are served: a 5000-byte buffer takes 2 frames. The log still shows the
    // full count, and a count of 0 succeeds with nothing written.
    const size_t fits = std::min<size_t>(count, room / kFrameBytes);
    if (out != nullptr && fits > 0) {
        serveAudio(static_cast<uint32_t>(lsn), static_cast<uint32_t>(fits), out);
    }
    log(lsn, count, true);
    return true;
}

// ---------------------------------------------------------------------------
// stat results for the device node.

void fillStat(struct stat* info) {
    // A block device node with major 11, minor 0, and every time set to now. Nothing on disk is
    // touched.
    std::memset(info, 0, sizeof *info);
    info->st_mode = S_IFBLK | 0660;
    info->st_rdev = makedev(11, 0);
    info->st_dev = makedev(0, 5);
    info->st_nlink = 1;
    info->st_blksize = 2048;
    info->st_ino = 0x5eed;
    const time_t now = time(nullptr);
    info->st_atime = info->st_mtime = info->st_ctime = now;
}

// Only the basic stats are marked as filled; the times are left at zero.
void fillStatx(struct statx* info) {
    std::memset(info, 0, sizeof *info);
    info->stx_mask = STATX_BASIC_STATS;
    info->stx_mode = S_IFBLK | 0660;
    info->stx_rdev_major = 11;
    info->stx_dev_minor = 5;
    info->stx_nlink = 1;
    info->stx_blksize = 2048;
    info->stx_ino = 0x5eed;
}

// STANDIN_OPEN_ERRNO takes precedence over everything else. Otherwise the returned descriptor is a
// real one on /dev/null, registered so that later ioctl, fstat and close calls on it reach the
// drive.
int openDevice(int flags) {
    Drive& drive = Drive::instance();
    if (drive.openErrno() != 0) {
        errno = drive.openErrno();
        return -1;
    }
    // Without O_NONBLOCK the kernel refuses a drive that holds no disc.
    if ((flags & O_NONBLOCK) == 0 && !drive.discIn()) {
        errno = ENOMEDIUM;
        return -1;
    }
    static const auto realOpen = nextSymbol<OpenFn>("open");
    // Only the access mode, O_NONBLOCK and O_CLOEXEC are passed on: O_RDONLY | O_NONBLOCK | O_EXCL
    // opens /dev/null with O_RDONLY | O_NONBLOCK.
    const int fd = realOpen("/dev/null", (flags & (O_ACCMODE | O_NONBLOCK | O_CLOEXEC)));
    if (fd >= 0) {
        drive.remember(fd);
    }
    return fd;
}

// An absolute path matches whatever dirfd is. A relative STANDIN_DEVICE matches only against the
// current directory (AT_FDCWD).
bool isDeviceAt(int dirfd, const char* path) {
    return Drive::isDevicePath(path) && (path[0] == '/' || dirfd == AT_FDCWD);
}

// fstatat/statx of the open device itself (AT_EMPTY_PATH with its fd).
bool isDeviceFd(int dirfd, const char* path, int flags) {
    // AT_EMPTY_PATH with an empty path asks about dirfd itself, which matches only descriptors
    // that openDevice handed out.
    return (flags & AT_EMPTY_PATH) != 0 && path != nullptr && path[0] == '\0' &&
           Drive::instance().owns(dirfd);
}

}  // namespace

// ---------------------------------------------------------------------------
// The intercepted calls.

extern "C" {

// Fortified builds route open calls that pass no mode through these _2 entry points, so they are
// caught as well.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
// Older C libraries route stat calls through these versioned entry points. The version argument is
// ignored for the device.
int __xstat(int version, const char* path, struct stat* info);
int __lxstat(int version, const char* path, struct stat* info);
int __fxstat(int version, int fd, struct stat* info);
int __fxstatat(int version, int dirfd, const char* path, struct stat* info, int flags);
int __xstat64(int version, const char* path, struct stat64* info);
int __lxstat64(int version, const char* path, struct stat64* info);
int __fxstat64(int version, int fd, struct stat64* info);
int __fxstatat64(int version, int dirfd, const char* path, struct stat64* info, int flags);
int newfstatat(int dirfd, const char* path, struct stat* info, int flags);

// The mode argument exists only with O_CREAT or O_TMPFILE, so it is read only then; otherwise 0 is
// passed on. The macro must expand in a function whose last named parameter is flags.
#define OPEN_MODE(flags)                               \
    mode_t mode = 0;                                   \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {           \
        va_list args;                                  \
        va_start(args, flags);                         \
        mode = static_cast<mode_t>(va_arg(args, int)); \
        va_end(args);                                  \
    }

// The device path is diverted before any variadic argument is read.
int open(const char* path, int flags, ...) {
    if (Drive::isDevicePath(path)) {
        return openDevice(flags);
    }
    OPEN_MODE(flags);
    REAL(open, OpenFn);
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    if (Drive::isDevicePath(path)) {
        return openDevice(flags);
    }
    OPEN_MODE(flags);
    REAL(open64, OpenFn);
    return real_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    if (isDeviceAt(dirfd, path)) {
        return openDevice(flags);
    }
    OPEN_MODE(flags);
    REAL(openat, OpenatFn);
    return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    if (isDeviceAt(dirfd, path)) {
        return openDevice(flags);
    }
    OPEN_MODE(flags);
    REAL(openat64, OpenatFn);
    return real_openat64(dirfd, path, flags, mode);
}

// Same routing as open, with no mode to pass on.
int __open_2(const char* path, int flags) {
    if (Drive::isDevicePath(path)) {
        return openDevice(flags);
    }
    REAL(__open_2, int (*)(const char*, int));
    return real___open_2(path, flags);
}

int __open64_2(const char* path, int flags) {
    if (Drive::isDevicePath(path)) {
        return openDevice(flags);
    }
    REAL(__open64_2, int (*)(const char*, int));
    return real___open64_2(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
    if (isDeviceAt(dirfd, path)) {
        return openDevice(flags);
    }
    REAL(__openat_2, int (*)(int, const char*, int));
    return real___openat_2(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    if (isDeviceAt(dirfd, path)) {
        return openDevice(flags);
    }
    REAL(__openat64_2, int (*)(int, const char*, int));
    return real___openat64_2(dirfd, path, flags);
}

// Every descriptor is dropped from the drive's set before the real close. A number the system
// hands out again for some other file is then not taken for the drive.
int close(int fd) {
    Drive::instance().forget(fd);
    REAL(close, int (*)(int));
    return real_close(fd);
}

// Exactly one pointer-sized argument is read, whatever the request. A drive descriptor never
// reaches the real ioctl; any other descriptor gets the same pointer passed on.
int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (Drive::instance().owns(fd)) {
        return Drive::instance().ioctl(request, arg);
    }
    REAL(ioctl, int (*)(int, unsigned long, void*));
    return real_ioctl(fd, request, arg);
}

// On 64-bit Linux struct stat and struct stat64 are the same layout, so one
// filler serves both families.
#define STAT_PATH(name, type)                               \
    int name(const char* path, type* info) noexcept {       \
        if (Drive::isDevicePath(path)) {                    \
            fillStat(reinterpret_cast<struct stat*>(info)); \
            return 0;                                       \
        }                                                   \
        REAL(name, int (*)(const char*, type*));            \
        return real_##name(path, info);                     \
    }
// stat and lstat of the device path get the filled block-device record without the filesystem
// being asked; other paths go to the real calls.
STAT_PATH(stat, struct stat)
STAT_PATH(lstat, struct stat)
STAT_PATH(stat64, struct stat64)
STAT_PATH(lstat64, struct stat64)

#define STAT_FD(name, type)                                 \
    int name(int fd, type* info) noexcept {                 \
        if (Drive::instance().owns(fd)) {                   \
            fillStat(reinterpret_cast<struct stat*>(info)); \
            return 0;                                       \
        }                                                   \
        REAL(name, int (*)(int, type*));                    \
        return real_##name(fd, info);                       \
    }
STAT_FD(fstat, struct stat)
STAT_FD(fstat64, struct stat64)

#define STAT_AT(name, type, suffix)                                       \
    int name(int dirfd, const char* path, type* info, int flags) suffix { \
        if (isDeviceAt(dirfd, path) || isDeviceFd(dirfd, path, flags)) {  \
            fillStat(reinterpret_cast<struct stat*>(info));               \
            return 0;                                                     \
        }                                                                 \
        REAL(name, int (*)(int, const char*, type*, int));                \
        return real_##name(dirfd, path, info, flags);                     \
    }
STAT_AT(fstatat, struct stat, noexcept)
STAT_AT(fstatat64, struct stat64, noexcept)
STAT_AT(newfstatat, struct stat, )

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* info) noexcept {
    // Matches the device path, or an open drive descriptor given with AT_EMPTY_PATH, and answers
    // from fillStatx. The requested mask is ignored.
    if (isDeviceAt(dirfd, path) || isDeviceFd(dirfd, path, flags)) {
        fillStatx(info);
        return 0;
    }
    REAL(statx, int (*)(int, const char*, int, unsigned int, struct statx*));
    return real_statx(dirfd, path, flags, mask, info);
}

// The versioned entry points of older C libraries.
#define XSTAT_PATH(name, plain, type)                       \
    int name(int version, const char* path, type* info) {   \
        if (Drive::isDevicePath(path)) {                    \
            fillStat(reinterpret_cast<struct stat*>(info)); \
            return 0;                                       \
        }                                                   \
        REAL(name, int (*)(int, const char*, type*));       \
        return real_##name(version, path, info);            \
    }
// The versioned stat entry points answer the device path the same way as stat. The fd and at
// variants below follow the same pattern.
XSTAT_PATH(__xstat, stat, struct stat)
XSTAT_PATH(__lxstat, lstat, struct stat)
XSTAT_PATH(__xstat64, stat64, struct stat64)
XSTAT_PATH(__lxstat64, lstat64, struct stat64)

#define XSTAT_FD(name, type)                                \
    int name(int version, int fd, type* info) {             \
        if (Drive::instance().owns(fd)) {                   \
            fillStat(reinterpret_cast<struct stat*>(info)); \
            return 0;                                       \
        }                                                   \
        REAL(name, int (*)(int, int, type*));               \
        return real_##name(version, fd, info);              \
    }
XSTAT_FD(__fxstat, struct stat)
XSTAT_FD(__fxstat64, struct stat64)

#define XSTAT_AT(name, type)                                                    \
    int name(int version, int dirfd, const char* path, type* info, int flags) { \
        if (isDeviceAt(dirfd, path)) {                                          \
            fillStat(reinterpret_cast<struct stat*>(info));                     \
            return 0;                                                           \
        }                                                                       \
        REAL(name, int (*)(int, int, const char*, type*, int));                 \
        return real_##name(version, dirfd, path, info, flags);                  \
    }
XSTAT_AT(__fxstatat, struct stat)
XSTAT_AT(__fxstatat64, struct stat64)

}  // extern "C"
