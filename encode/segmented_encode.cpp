/*
 * Plans how a track's sample pairs are cut into segments on the MP3 frame grid, and writes and
 * reads the file each segment encode leaves behind. A segment file is a fixed 48-byte
 * little-endian header, then the Info frame bytes, then the audio frames. readSegmentFile checks
 * the sizes against the file before allocating, then checks the range, the Info frame, the frame
 * parse and the audio CRC, and rebuilds frameLengths from the parse. writeSegmentFile goes through
 * StagedFile and commits only after every part has been written.
 */
#include "segmented_encode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "common/audio_format.h"
#include "common/staged_file.h"
#include "mp3_frames.h"

namespace tonvale::encode {

namespace {

// File layout, little-endian: magic, first pair, end pair, track pairs (8
// bytes each), Info frame length, frame count, audio length (4 bytes each),
// audio CRC (2) and 2 spare bytes; then the Info frame and the audio frames.
constexpr char kMagic[8] = {'T', 'V', 'S', 'E', 'G', '\x01', '\0', '\0'};
// Magic (8), three 8-byte values, three 4-byte values, a 2-byte CRC and 2 spare bytes: 48 in all.
constexpr size_t kHeaderSize = 8 + 3 * 8 + 3 * 4 + 4;

// Least significant byte first; bits above `bytes` bytes are dropped.
void put(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The reverse of put: walking from the last byte leaves the first byte lowest.
uint64_t get(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::vector<SegmentRange> planSegments(uint64_t pairs, int count) {
    const uint64_t wholeFrames = pairs / kPairsPerFrame;
    uint64_t n = count < 1 ? 1 : static_cast<uint64_t>(count);
    // Example: pairs 1152500 and count 4 give wholeFrames 1000, and 1000/383 = 2, so n = 2; the
    // first range ends at 500 frames (576000 pairs), the second at 1152500. Under 383 whole
    // frames, n falls to 1.
    n = std::max<uint64_t>(1, std::min(n, wholeFrames / kMinSegmentFrames));
    std::vector<SegmentRange> ranges;
    uint64_t first = 0;
    for (uint64_t i = 1; i <= n; ++i) {
        // The last stretch also takes the part frame at the end.
        const uint64_t end = i == n ? pairs : (wholeFrames * i / n) * kPairsPerFrame;
        ranges.push_back({first, end});
        first = end;
    }
    return ranges;
}

std::vector<SegmentRange> planWavSegments(const std::string& wavPath, int count) {
    std::error_code error;
    // The error_code overload reports a missing file as empty ranges rather than as an exception.
    const uintmax_t size = std::filesystem::file_size(wavPath, error);
    if (error || size < tonvale::common::kWavHeaderSize ||
        size > uintmax_t(std::numeric_limits<int32_t>::max())) {
        return {};
    }
    // Four bytes per pair after the header.
    return planSegments((size - tonvale::common::kWavHeaderSize) / 4, count);
}

const EncodeOutcome* segmentsProblem(const std::vector<EncodeOutcome>& outcomes) {
    const EncodeOutcome* problem = nullptr;
    for (const EncodeOutcome& outcome : outcomes) {
        if (outcome.result == EncodeOutcome::Result::Failed) {
            return &outcome;
        }
        // A result that is neither Encoded nor Failed is kept only when none came before it; a
        // later Failed still takes precedence.
        if (outcome.result != EncodeOutcome::Result::Encoded && problem == nullptr) {
            problem = &outcome;
        }
    }
    return problem;
}

std::string segmentFilePath(const std::string& basePath, size_t index) {
    // For example, "out/track" with index 0 gives "out/track.mp3.segment1.part".
    return basePath + ".mp3.segment" + std::to_string(index + 1) + ".part";
}

bool writeSegmentFile(const std::string& path, const SegmentData& segment, std::string* problem) {
    std::vector<uint8_t> header(kMagic, kMagic + sizeof(kMagic));
    put(&header, segment.range.firstPair, 8);
    put(&header, segment.range.endPair, 8);
    put(&header, segment.trackPairs, 8);
    // Counts are stored in 4 bytes; put drops any higher bits.
    put(&header, segment.info.size(), 4);
    put(&header, segment.frameLengths.size(), 4);
    put(&header, segment.audio.size(), 4);
    // The CRC covers the audio frames only, not the Info frame.
    put(&header, infoCrc16(segment.audio.data(), segment.audio.size()), 2);
    put(&header, 0, 2);
    tonvale::common::StagedFile file(path);
    if (!file.create()) {
        *problem = file.problem();
        return false;
    }
    const auto write = [&](const std::vector<uint8_t>& bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file.file()) == bytes.size();
    };
    // A failed write returns before commit, so the staged file is never committed.
    if (!write(header) || !write(segment.info) || !write(segment.audio)) {
        *problem = path + ": " + std::strerror(errno);
        return false;
    }
    if (!file.commit()) {
        *problem = file.problem();
        return false;
    }
    return true;
}

bool readSegmentFile(const std::string& path, SegmentData* segment, std::string* problem) {
    const auto damaged = [&](const std::string& why) {
        *problem = path + " is not a whole segment: " + why;
        return false;
    };
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *problem = path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, file.get()) != kHeaderSize ||
        std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
        return damaged("no segment header");
    }
    // On any later failure, the fields set so far stay in `segment`.
    segment->range.firstPair = get(header + 8, 8);
    segment->range.endPair = get(header + 16, 8);
    segment->trackPairs = get(header + 24, 8);
    // Each size is at most 32 bits, so adding them to the header size cannot overflow 64 bits.
    const uint64_t infoSize = get(header + 32, 4);
    const uint64_t frameCount = get(header + 36, 4);
    const uint64_t audioSize = get(header + 40, 4);
    const uint16_t audioCrc = static_cast<uint16_t>(get(header + 44, 2));
    // The sizes are checked against the file before anything is allocated.
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        return damaged("cannot be measured");
    }
    const long size = std::ftell(file.get());
    // The file must be exactly the header plus both sizes, with no bytes left over.
    if (size < 0 || static_cast<uint64_t>(size) != kHeaderSize + infoSize + audioSize ||
        std::fseek(file.get(), kHeaderSize, SEEK_SET) != 0) {
        return damaged("its length does not match its header");
    }
    segment->info.resize(infoSize);
    segment->audio.resize(audioSize);
    if (std::fread(segment->info.data(), 1, infoSize, file.get()) != infoSize ||
        std::fread(segment->audio.data(), 1, audioSize, file.get()) != audioSize) {
        return damaged("cannot be read");
    }
    // An empty range, with first equal to end, is accepted.
    if (segment->range.firstPair > segment->range.endPair ||
        segment->range.endPair > segment->trackPairs) {
        return damaged("its range is not within the track");
    }
    // An empty Info part is accepted without a check.
    if (!segment->info.empty() && !InfoFrame::locate(segment->info.data(), segment->info.size())) {
        return damaged("its Info frame is not one");
    }
    std::vector<FrameSpan> frames;
    // The stored frame count is the one value not derived from the bytes, so it is compared
    // against the parse.
    if (!splitFrames(segment->audio.data(), segment->audio.size(), &frames) ||
        frames.size() != frameCount) {
        return damaged("its frames do not parse");
    }
    if (infoCrc16(segment->audio.data(), segment->audio.size()) != audioCrc) {
        return damaged("its checksum does not match");
    }
    // frameLengths come from the parse, not from the file.
    segment->frameLengths.clear();
    for (const FrameSpan& frame : frames) {
        segment->frameLengths.push_back(frame.length);
    }
    return true;
}

}  // namespace tonvale::encode
