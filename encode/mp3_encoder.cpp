#include "mp3_encoder.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/audio_format.h"
#include "common/staged_file.h"
#include "encoder_library.h"
#include "mp3_frames.h"

using namespace tonvale::common;

namespace tonvale::encode {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::array<int32_t, 14> kLayer3Bitrates = {32,  40,  48,  56,  64,  80,  96,
                                                     112, 128, 160, 192, 224, 256, 320};

EncodeOutcome failed(EncodeOutcome::Failure failure, std::string detail) {
    EncodeOutcome outcome;
    outcome.result = EncodeOutcome::Result::Failed;
    outcome.failure = failure;
    outcome.detail = std::move(detail);
    return outcome;
}

EncodeOutcome finished(EncodeOutcome::Result result) {
    EncodeOutcome outcome;
    outcome.result = result;
    outcome.failure = EncodeOutcome::Failure::None;
    return outcome;
}

std::string errnoText() {
    return std::strerror(errno);
}

// Tells `params.outcome`, when there is one, what became of an encode, and
// returns what the encoder returns for it: -1 for a failure, else 0.
int told(const EncodeParams& params, EncodeOutcome outcome) {
    const int result = outcome.result == EncodeOutcome::Result::Failed ? -1 : 0;
    if (params.outcome != nullptr) {
        *params.outcome = std::move(outcome);
    }
    return result;
}

bool isLayer3Bitrate(int32_t rate) {
    return std::find(kLayer3Bitrates.begin(), kLayer3Bitrates.end(), rate) != kLayer3Bitrates.end();
}

// Which of the rates the library refuses, and the values it takes.
std::string explainRefusal(int32_t bitrate, bool variableRate, int32_t maxRate) {
    std::string valid;
    for (int32_t rate : kLayer3Bitrates) {
        valid += (valid.empty() ? "" : ", ") + std::to_string(rate);
    }
    std::string wrong;
    if (!isLayer3Bitrate(bitrate)) {
        wrong = "bitrate " + std::to_string(bitrate) + " is not an MP3 bitrate";
    } else if (variableRate && !isLayer3Bitrate(maxRate)) {
        wrong = "maximum bitrate " + std::to_string(maxRate) + " is not an MP3 bitrate";
    } else if (variableRate && maxRate < bitrate) {
        return "with variable rate the maximum bitrate (" + std::to_string(maxRate) +
               ") must be at least the bitrate (" + std::to_string(bitrate) + ")";
    } else {
        return "the encoder library refuses bitrate " + std::to_string(bitrate) +
               (variableRate ? " with maximum " + std::to_string(maxRate) : "");
    }
    return wrong + "; valid bitrates are " + valid + " kbit/s" +
           (variableRate ? ", and the maximum must be at least the bitrate" : "");
}

BE_CONFIG makeConfig(const EncodeParams& params) {
    BE_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = BE_CONFIG_STRUCT_VERSION;
    config.dwStructSize = BE_CONFIG_SIZE;
    config.dwSampleRate = kSampleRate;
    config.dwReSampleRate = 0;
    config.nMode = 1;  // joint stereo
    config.dwBitrate = static_cast<uint32_t>(params.bitrate);
    config.dwMaxBitrate = static_cast<uint32_t>(params.maxRate);
    config.nPreset = 4;
    config.dwMpegVersion = 1;
    config.bCopyright = 1;
    config.bOriginal = 1;
    config.bWriteVBRHeader = 1;
    config.bEnableVBR = params.variableRate;
    config.nVBRQuality = 5;
    config.bNoRes = 1;
    return config;
}

// The size of a regular file, or -1. Anything else (a folder named like the
// WAV, a failed stat) has no size to encode.
long long regularFileSize(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<long long>(info.st_size);
}

// Runs one stream from beInitStream to beCloseStream, writing the MP3 data.
// Reads at most `valuesToRead` 16-bit values from where `wav` stands;
// `progress` is told the bytes read so far and cancels by answering false.
// `stream` keeps the handle for the tag writer.
EncodeOutcome encodeStream(const EncoderLibrary& lib, const EncodeParams& params, std::FILE* wav,
                           std::FILE* mp3, uint64_t valuesToRead,
                           const std::function<bool(uint64_t)>& progress, HBE_STREAM* stream) {
    BE_CONFIG config = makeConfig(params);
    uint32_t samples = 0;
    uint32_t bufferSize = 0;
    *stream = 0;
    if (lib.initStream(&config, &samples, &bufferSize, stream) != BE_ERR_SUCCESSFUL) {
        return failed(EncodeOutcome::Failure::SettingsRefused,
                      explainRefusal(params.bitrate, params.variableRate != 0, params.maxRate));
    }
    // From here on the stream is closed on every path.
    const auto run = [&]() -> EncodeOutcome {
        std::vector<uint8_t> output;
        std::vector<int16_t> input;
        try {
            output.resize(bufferSize);
            input.resize(samples);
        } catch (const std::bad_alloc&) {
            return failed(EncodeOutcome::Failure::LibraryError, "out of memory");
        }
        // A library that claims more output than its own buffer holds has
        // already overrun it; nothing it wrote can be trusted.
        const auto writeOutput = [&](uint32_t length) -> std::optional<EncodeOutcome> {
            if (length > bufferSize) {
                return failed(EncodeOutcome::Failure::LibraryError,
                              "the library overran its output buffer");
            }
            if (std::fwrite(output.data(), 1, length, mp3) != static_cast<size_t>(length)) {
                return failed(EncodeOutcome::Failure::WriteError, errnoText());
            }
            return std::nullopt;
        };
        uint64_t read = 0;
        size_t count = 0;
        while (read < valuesToRead && (count = std::fread(input.data(), sizeof(int16_t),
                                                          static_cast<size_t>(std::min<uint64_t>(
                                                              samples, valuesToRead - read)),
                                                          wav)) > 0) {
            uint32_t length = 0;
            if (lib.encodeChunk(*stream, static_cast<uint32_t>(count), input.data(), output.data(),
                                &length) != BE_ERR_SUCCESSFUL) {
                return failed(EncodeOutcome::Failure::LibraryError, "a block was refused");
            }
            if (auto problem = writeOutput(length)) {
                return *problem;
            }
            read += count;
            if (!progress(2 * read)) {
                return finished(EncodeOutcome::Result::Cancelled);
            }
        }
        // A read error is not the end of the file: the MP3 would be short.
        if (std::ferror(wav)) {
            return failed(EncodeOutcome::Failure::ReadError, errnoText());
        }
        uint32_t length = 0;
        if (lib.deinitStream(*stream, output.data(), &length) != BE_ERR_SUCCESSFUL) {
            return failed(EncodeOutcome::Failure::LibraryError, "the stream could not be flushed");
        }
        if (auto problem = writeOutput(length)) {
            return *problem;
        }
        return finished(EncodeOutcome::Result::Encoded);
    };
    EncodeOutcome outcome = run();
    lib.closeStream(*stream);
    return outcome;
}

// A library without beWriteInfoTag writes the tag of "the most recently
// closed stream": encodes through it must not overlap, or one track could
// get another's tag.
std::mutex& untaggedLibraryLock() {
    static std::mutex lock;
    return lock;
}

// Held for the whole of one encode (a track's or a segment's) through `lib`
// when it has no beWriteInfoTag; an empty lock otherwise.
std::unique_lock<std::mutex> oneAtATimeThrough(const EncoderLibrary& lib) {
    if (lib.writeInfoTag != nullptr) {
        return {};
    }
    return std::unique_lock(untaggedLibraryLock());
}

EncodeOutcome cannotLoad(const std::string& libraryFileName) {
    return failed(EncodeOutcome::Failure::LibraryError, libraryFileName + " cannot be loaded");
}

// A segment's encoder starts this many frames before its range, so the
// psychoacoustic model and the MDCT have settled on the real audio by the
// first frame kept, and runs this many frames past it, so the last frame
// kept is not shaped by the flush's silence.
constexpr uint64_t kLeadFrames = 16;
constexpr uint64_t kTailFrames = 4;

std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t count = 0;
    while ((count = std::fread(block, 1, sizeof(block), file.get())) > 0) {
        bytes.insert(bytes.end(), block, block + count);
    }
    if (std::ferror(file.get())) {
        return std::nullopt;
    }
    return bytes;
}

// Deletes the files it is given when it goes, whatever happened.
class DeleteOnExit {
  public:
    explicit DeleteOnExit(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    ~DeleteOnExit() {
        for (const std::string& path : paths_) {
            std::remove(path.c_str());
        }
    }
    DeleteOnExit(const DeleteOnExit&) = delete;
    DeleteOnExit& operator=(const DeleteOnExit&) = delete;

  private:
    std::vector<std::string> paths_;
};

// The seek table: for each percent of the audio's frames, where that frame
// starts, in 256ths of the audio's bytes.
std::array<uint8_t, 100> seekTable(const std::vector<uint64_t>& frameOffsets, uint64_t audioBytes) {
    std::array<uint8_t, 100> toc{};
    if (frameOffsets.empty() || audioBytes == 0) {
        return toc;
    }
    for (size_t i = 0; i < toc.size(); ++i) {
        const uint64_t offset = frameOffsets[i * frameOffsets.size() / 100];
        toc[i] = static_cast<uint8_t>(std::min<uint64_t>(255, offset * 256 / audioBytes));
    }
    return toc;
}

}  // namespace

Mp3Encoder::Mp3Encoder(std::string libraryFileName)
    : libraryFileName_(std::move(libraryFileName)) {}

const EncoderLibrary* Mp3Encoder::library() const {
    if (!library_) {
        auto loaded = std::make_shared<EncoderLibrary>();
        if (!loaded->load(libraryFileName_)) {
            return nullptr;  // tried again at the next encode
        }
        library_ = std::move(loaded);
    }
    return library_.get();
}

int Mp3Encoder::encode(const EncodeParams& params) const {
    const auto report = [&](EncodeOutcome outcome) { return told(params, std::move(outcome)); };
    const EncoderLibrary* loaded = library();
    if (loaded == nullptr) {
        return report(cannotLoad(libraryFileName_));
    }
    const EncoderLibrary& lib = *loaded;
    const std::unique_lock oneAtATime = oneAtATimeThrough(lib);
    BE_VERSION version;
    std::memset(&version, 0, sizeof(version));
    lib.version(&version);

    const std::string wavPath = params.basePath + ".wav";
    File wav(std::fopen(wavPath.c_str(), "rb"));
    if (!wav) {
        return report(failed(EncodeOutcome::Failure::ReadError, wavPath + ": " + errnoText()));
    }
    // The size is known before the MP3 exists, so an unusable WAV leaves
    // nothing behind. The header is skipped unread.
    const long long wavSize = regularFileSize(wav.get());
    if (wavSize < kWavHeaderSize || wavSize > std::numeric_limits<int32_t>::max() ||
        std::fseek(wav.get(), kWavHeaderSize, SEEK_SET) != 0) {
        return report(failed(EncodeOutcome::Failure::ReadError,
                             wavPath + " is not a WAV file of a size that can be encoded"));
    }
    StagedFile mp3(params.basePath + ".mp3");
    if (!mp3.create()) {
        return report(failed(EncodeOutcome::Failure::WriteError, mp3.problem()));
    }

    HBE_STREAM stream = 0;
    const auto progress = [&](uint64_t bytesRead) {
        return params.progress == nullptr ||
               params.progress(static_cast<uint32_t>(kWavHeaderSize + bytesRead),
                               static_cast<int32_t>(wavSize), params.userData);
    };
    EncodeOutcome outcome = encodeStream(lib, params, wav.get(), mp3.file(),
                                         std::numeric_limits<uint64_t>::max(), progress, &stream);
    wav.reset();
    // A close that fails may have lost buffered MP3 data.
    if (!mp3.close() && outcome.result == EncodeOutcome::Result::Encoded) {
        outcome = failed(EncodeOutcome::Failure::WriteError, mp3.problem());
    }
    if (outcome.result != EncodeOutcome::Result::Encoded) {
        // Neither a cancelled nor a failed encode may leave an MP3 that looks
        // finished (the staged file goes with `mp3`); the WAV stays so the
        // track can be encoded again.
        return report(std::move(outcome));
    }

    // The library opens the closed file by name to write the tag.
    if (lib.writeInfoTag != nullptr) {
        lib.writeInfoTag(stream, mp3.temporaryPath().c_str());
    } else {
        lib.writeVBRHeader(mp3.temporaryPath().c_str());
    }
    // After the Info/Xing frame, which the library writes at the very start
    // of the file: the ID3 tag goes in front of it and leaves it valid.
    if (params.tags) {
        std::string problem;
        if (!writeId3Tags(mp3.temporaryPath(), *params.tags, &problem)) {
            return report(failed(EncodeOutcome::Failure::TagError, problem));
        }
    }
    if (!mp3.commit()) {
        return report(failed(EncodeOutcome::Failure::WriteError, mp3.problem()));
    }
    if (params.keepWav == 0) {
        std::remove(wavPath.c_str());
    }
    return report(std::move(outcome));
}

int Mp3Encoder::encodeSegment(const EncodeParams& params, const SegmentRange& range,
                              const std::string& segmentPath) const {
    const auto report = [&](EncodeOutcome outcome) { return told(params, std::move(outcome)); };
    const EncoderLibrary* loaded = library();
    if (loaded == nullptr) {
        return report(cannotLoad(libraryFileName_));
    }
    const EncoderLibrary& lib = *loaded;
    // As in encode(): without beWriteInfoTag the tag writer takes the most
    // recently closed stream's frame, so such segments are encoded one at a time.
    const std::unique_lock oneAtATime = oneAtATimeThrough(lib);

    const std::string wavPath = params.basePath + ".wav";
    File wav(std::fopen(wavPath.c_str(), "rb"));
    if (!wav) {
        return report(failed(EncodeOutcome::Failure::ReadError, wavPath + ": " + errnoText()));
    }
    const long long wavSize = regularFileSize(wav.get());
    if (wavSize < kWavHeaderSize || wavSize > std::numeric_limits<int32_t>::max()) {
        return report(failed(EncodeOutcome::Failure::ReadError,
                             wavPath + " is not a WAV file of a size that can be encoded"));
    }
    const uint64_t pairs = static_cast<uint64_t>(wavSize - kWavHeaderSize) / 4;
    const bool last = range.endPair == pairs;
    if (range.firstPair > range.endPair || range.endPair > pairs ||
        (range.firstPair == range.endPair && pairs != 0) || range.firstPair % kPairsPerFrame != 0 ||
        (!last && range.endPair % kPairsPerFrame != 0)) {
        return report(failed(EncodeOutcome::Failure::ReadError,
                             "pairs " + std::to_string(range.firstPair) + " to " +
                                 std::to_string(range.endPair) + " are not a stretch of " +
                                 wavPath + " on the frame grid"));
    }
    // Starting on the grid keeps the stream's frames on the whole track's.
    const uint64_t start =
        range.firstPair - std::min(range.firstPair, kLeadFrames * kPairsPerFrame);
    const uint64_t stop = std::min(pairs, range.endPair + kTailFrames * kPairsPerFrame);
    if (std::fseek(wav.get(), static_cast<long>(kWavHeaderSize + 4 * start), SEEK_SET) != 0) {
        return report(failed(EncodeOutcome::Failure::ReadError, wavPath + ": " + errnoText()));
    }

    // The library's output goes to a scratch file first: its tag writer
    // works on a file by name.
    StagedFile raw(segmentPath);
    if (!raw.create()) {
        return report(failed(EncodeOutcome::Failure::WriteError, raw.problem()));
    }
    const uint64_t rangeBytes = 4 * (range.endPair - range.firstPair);
    const auto progress = [&](uint64_t bytesRead) {
        const uint64_t at = 4 * start + bytesRead;
        const uint64_t done =
            std::min(rangeBytes, at > 4 * range.firstPair ? at - 4 * range.firstPair : 0);
        return params.progress == nullptr ||
               params.progress(static_cast<uint32_t>(done), static_cast<int32_t>(rangeBytes),
                               params.userData);
    };
    HBE_STREAM stream = 0;
    EncodeOutcome outcome =
        encodeStream(lib, params, wav.get(), raw.file(), 2 * (stop - start), progress, &stream);
    const bool shortRead =
        outcome.result == EncodeOutcome::Result::Encoded &&
        static_cast<uint64_t>(std::ftell(wav.get())) != kWavHeaderSize + 4 * stop;
    wav.reset();
    if (!raw.close() && outcome.result == EncodeOutcome::Result::Encoded) {
        outcome = failed(EncodeOutcome::Failure::WriteError, raw.problem());
    }
    if (shortRead) {
        outcome = failed(EncodeOutcome::Failure::ReadError, wavPath + " ended early");
    }
    if (outcome.result != EncodeOutcome::Result::Encoded) {
        return report(std::move(outcome));
    }
    // The tag writer answers "no tag" when the library reserved no frame for it.
    const BE_ERR tagged = lib.writeInfoTag != nullptr
                              ? lib.writeInfoTag(stream, raw.temporaryPath().c_str())
                              : lib.writeVBRHeader(raw.temporaryPath().c_str());
    const std::optional<std::vector<uint8_t>> output = readWholeFile(raw.temporaryPath());
    raw.discard();
    if (!output) {
        return report(
            failed(EncodeOutcome::Failure::ReadError, raw.temporaryPath() + ": " + errnoText()));
    }

    std::vector<FrameSpan> frames;
    if (!splitFrames(output->data(), output->size(), &frames)) {
        return report(failed(EncodeOutcome::Failure::LibraryError,
                             "the library's output is not whole MP3 frames"));
    }
    SegmentData segment;
    segment.range = range;
    segment.trackPairs = pairs;
    size_t firstAudio = 0;
    if (tagged == BE_ERR_SUCCESSFUL && !frames.empty() &&
        InfoFrame::locate(output->data(), frames[0].length)) {
        segment.info.assign(output->begin(), output->begin() + frames[0].length);
        firstAudio = 1;
    } else if (tagged != BE_ERR_NO_TAG) {
        return report(
            failed(EncodeOutcome::Failure::LibraryError, "the library wrote no usable Info frame"));
    }
    // Audio frame j of this stream is frame j + start / 1152 of the track's.
    const size_t keepFrom = firstAudio + (range.firstPair - start) / kPairsPerFrame;
    const size_t keepTo =
        last ? frames.size() : firstAudio + (range.endPair - start) / kPairsPerFrame;
    if (keepTo > frames.size() || keepFrom > keepTo) {
        return report(failed(EncodeOutcome::Failure::LibraryError,
                             "the library produced fewer frames than the stretch needs"));
    }
    for (size_t i = keepFrom; i < keepTo; ++i) {
        // A frame that borrows from the one before cannot start a segment;
        // every frame must stand alone for the join to be clean.
        if (mainDataBegin(output->data() + frames[i].offset, frames[i].length).value_or(1) != 0) {
            return report(failed(EncodeOutcome::Failure::LibraryError,
                                 "the library's frames do not decode on their own"));
        }
        segment.frameLengths.push_back(frames[i].length);
    }
    if (keepFrom < keepTo) {
        const size_t from = frames[keepFrom].offset;
        const size_t to = frames[keepTo - 1].offset + frames[keepTo - 1].length;
        segment.audio.assign(output->begin() + static_cast<long>(from),
                             output->begin() + static_cast<long>(to));
    }
    std::string problem;
    if (!writeSegmentFile(segmentPath, segment, &problem)) {
        return report(failed(EncodeOutcome::Failure::WriteError, problem));
    }
    return report(finished(EncodeOutcome::Result::Encoded));
}

int Mp3Encoder::joinSegments(const EncodeParams& params,
                             const std::vector<std::string>& segmentPaths) const {
    const DeleteOnExit segmentFiles(segmentPaths);
    const auto report = [&](EncodeOutcome outcome) { return told(params, std::move(outcome)); };
    if (segmentPaths.empty()) {
        return report(failed(EncodeOutcome::Failure::ReadError, "there are no segments to join"));
    }
    std::vector<SegmentData> segments(segmentPaths.size());
    std::string problem;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!readSegmentFile(segmentPaths[i], &segments[i], &problem)) {
            return report(failed(EncodeOutcome::Failure::ReadError, problem));
        }
    }
    // The segments must follow each other from the first pair to the last.
    const uint64_t pairs = segments.front().trackPairs;
    uint64_t expected = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const SegmentData& segment = segments[i];
        const bool tagsAgree = segment.info.empty() == segments.front().info.empty();
        const bool whole = i + 1 == segments.size() ||
                           segment.frameLengths.size() ==
                               (segment.range.endPair - segment.range.firstPair) / kPairsPerFrame;
        if (segment.trackPairs != pairs || segment.range.firstPair != expected || !tagsAgree ||
            !whole) {
            return report(failed(EncodeOutcome::Failure::ReadError,
                                 segmentPaths[i] + " does not continue the segments before it"));
        }
        expected = segment.range.endPair;
    }
    if (expected != pairs) {
        return report(
            failed(EncodeOutcome::Failure::ReadError, "the segments end before the track does"));
    }

    std::vector<uint8_t> info = segments.front().info;
    if (!info.empty()) {
        const std::optional<InfoFrame> layout = InfoFrame::locate(info.data(), info.size());
        InfoFields fields;
        std::vector<uint64_t> offsets;
        uint64_t audioBytes = 0;
        uint16_t crc = 0;
        for (const SegmentData& segment : segments) {
            for (uint32_t length : segment.frameLengths) {
                offsets.push_back(audioBytes);
                audioBytes += length;
            }
            crc = infoCrc16(segment.audio.data(), segment.audio.size(), crc);
        }
        const uint64_t total = info.size() + audioBytes;
        fields.frames = static_cast<uint32_t>(offsets.size());
        fields.delay = layout->delay(info.data());
        const uint64_t decoded = offsets.size() * uint64_t{kPairsPerFrame};
        if (total > std::numeric_limits<uint32_t>::max() || decoded < fields.delay + pairs ||
            decoded - fields.delay - pairs > 0xFFF) {
            return report(failed(EncodeOutcome::Failure::ReadError,
                                 "the segments' frames do not add up to the track"));
        }
        fields.padding = static_cast<uint32_t>(decoded - fields.delay - pairs);
        fields.bytes = static_cast<uint32_t>(total);
        fields.musicLength = fields.bytes;
        fields.musicCrc = crc;
        fields.toc = seekTable(offsets, audioBytes);
        layout->write(info.data(), fields);
    }

    StagedFile mp3(params.basePath + ".mp3");
    if (!mp3.create()) {
        return report(failed(EncodeOutcome::Failure::WriteError, mp3.problem()));
    }
    bool written = std::fwrite(info.data(), 1, info.size(), mp3.file()) == info.size();
    for (const SegmentData& segment : segments) {
        written = written && std::fwrite(segment.audio.data(), 1, segment.audio.size(),
                                         mp3.file()) == segment.audio.size();
    }
    if (!written) {
        return report(failed(EncodeOutcome::Failure::WriteError, errnoText()));
    }
    if (!mp3.close()) {
        return report(failed(EncodeOutcome::Failure::WriteError, mp3.problem()));
    }
    if (params.tags) {
        if (!writeId3Tags(mp3.temporaryPath(), *params.tags, &problem)) {
            return report(failed(EncodeOutcome::Failure::TagError, problem));
        }
    }
    if (!mp3.commit()) {
        return report(failed(EncodeOutcome::Failure::WriteError, mp3.problem()));
    }
    if (params.keepWav == 0) {
        std::remove((params.basePath + ".wav").c_str());
    }
    return report(finished(EncodeOutcome::Result::Encoded));
}

std::string Mp3Encoder::settingsProblem(int32_t bitrate, bool variableRate, int32_t maxRate) const {
    const EncoderLibrary* loaded = library();
    if (loaded == nullptr) {
        return "the encoder library " + libraryFileName_ + " cannot be loaded";
    }
    const EncoderLibrary& lib = *loaded;
    EncodeParams params;
    params.bitrate = bitrate;
    params.variableRate = variableRate ? 1 : 0;
    params.maxRate = maxRate;
    BE_CONFIG config = makeConfig(params);
    uint32_t samples = 0;
    uint32_t bufferSize = 0;
    HBE_STREAM stream = 0;
    if (lib.initStream(&config, &samples, &bufferSize, &stream) != BE_ERR_SUCCESSFUL) {
        return explainRefusal(bitrate, variableRate, maxRate);
    }
    lib.closeStream(stream);
    return "";
}

}  // namespace tonvale::encode
