#include "disc_image.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/audio_format.h"

using namespace tonvale::common;

namespace {

constexpr uint32_t kSamplesPerFrame = kBytesPerCdFrame / 4;
constexpr double kTwoPi = 6.283185307179586;
constexpr int kVoices = 4;
constexpr int kMaxTracks = 99;

void fail(std::string* error, const std::string& why) {
    if (error != nullptr) {
        *error = why;
    }
}

uint32_t secondsToFrames(double seconds) {
    return static_cast<uint32_t>(std::llround(seconds * kDiscFramesPerSecond));
}

// Small deterministic generator; the same seed gives the same image on every
// machine.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t state_;
};

// A sine oscillator advanced by rotation: two multiply-adds per sample
// instead of a call to sin, renormalised now and then against drift.
struct Oscillator {
    double c = 1, s = 0, rc = 1, rs = 0;
    void setFrequency(double hz) {
        rc = std::cos(kTwoPi * hz / kSampleRate);
        rs = std::sin(kTwoPi * hz / kSampleRate);
    }
    double step() {
        const double nc = c * rc - s * rs;
        s = s * rc + c * rs;
        c = nc;
        return s;
    }
    void renormalise() {
        const double k = 1.5 - 0.5 * (c * c + s * s);
        c *= k;
        s *= k;
    }
};

// Chords of four voices that change every few seconds, each struck and then
// decaying, under a slowly swelling loudness, with a little noise: audio
// that never repeats and gives an encoder real work.
class MusicSynth {
  public:
    explicit MusicSynth(uint64_t seed) : random_(seed) { swell_.setFrequency(1.0 / 17.3); }

    void render(int16_t* out, uint32_t stereoSamples) {
        for (uint32_t i = 0; i < stereoSamples; ++i) {
            if (untilChord_ == 0) {
                nextChord();
            }
            --untilChord_;
            if ((++sinceRenorm_ & 1023) == 0) {
                for (Oscillator& v : voices_) {
                    v.renormalise();
                }
                swell_.renormalise();
            }
            const double loudness = (0.55 + 0.3 * swell_.step()) * envelope_;
            envelope_ = envelope_ * decay_ + 0.35 * (1 - decay_);
            double left = 0, right = 0;
            for (int k = 0; k < kVoices; ++k) {
                const double v = voices_[k].step();
                left += v * panLeft_[k];
                right += v * (1.0 - panLeft_[k]);
            }
            const double noise = static_cast<double>(static_cast<int32_t>(random_.next() >> 32)) *
                                 (1.0 / 2147483648.0);
            out[2 * i] = toSample(left * loudness * 0.42 + noise * 0.01);
            out[2 * i + 1] = toSample(right * loudness * 0.42 + noise * 0.01);
        }
    }

  private:
    static int16_t toSample(double x) {
        const double scaled = x * 32767.0;
        return static_cast<int16_t>(scaled > 32767 ? 32767 : scaled < -32768 ? -32768 : scaled);
    }

    void nextChord() {
        static constexpr std::array<std::array<int, kVoices>, 6> kShapes{{
            {0, 4, 7, 12},
            {0, 3, 7, 10},
            {0, 4, 7, 11},
            {0, 5, 9, 12},
            {0, 3, 8, 12},
            {0, 4, 9, 14},
        }};
        const int root = 45 + random_.below(12);  // MIDI A2..G#3
        const auto& shape = kShapes[random_.below(static_cast<int>(kShapes.size()))];
        for (int k = 0; k < kVoices; ++k) {
            const int note = root + shape[k] + (k >= 2 ? 12 : 0);
            const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            voices_[k].setFrequency(hz * (1.0 + 0.002 * (random_.uniform() - 0.5)));
            panLeft_[k] = 0.25 + 0.5 * random_.uniform();
        }
        untilChord_ = static_cast<uint32_t>((1.2 + 2.3 * random_.uniform()) * kSampleRate);
        envelope_ = 1.0;
        decay_ = 1.0 - 1.0 / ((0.4 + random_.uniform()) * kSampleRate);
    }

    Random random_;
    std::array<Oscillator, kVoices> voices_;
    std::array<double, kVoices> panLeft_{};
    Oscillator swell_;
    uint32_t untilChord_ = 0;
    uint32_t sinceRenorm_ = 0;
    double envelope_ = 1.0;
    double decay_ = 1.0;
};

std::string msf(uint32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / (60 * kDiscFramesPerSecond),
                  frames / kDiscFramesPerSecond % 60, frames % kDiscFramesPerSecond);
    return text;
}

uint8_t bcd(uint32_t value) {
    return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}

// A Mode 1 sector: sync, header with its address, deterministic user data.
// Error-correction bytes are left 0; nothing reads them.
void fillDataSector(uint8_t* sector, uint32_t lba, Random& random) {
    std::fill(sector, sector + kBytesPerCdFrame, uint8_t{0});
    std::fill(sector + 1, sector + 11, uint8_t{0xFF});
    const uint32_t address = lba + 150;
    sector[12] = bcd(address / (60 * kDiscFramesPerSecond));
    sector[13] = bcd(address / kDiscFramesPerSecond % 60);
    sector[14] = bcd(address % kDiscFramesPerSecond);
    sector[15] = 1;
    for (int i = 16; i < 16 + 2048; ++i) {
        sector[i] = static_cast<uint8_t>(random.next() >> 56);
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool writeAll(std::FILE* file, const void* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// Scales `stereoSamples` pairs, the first `sinceStart` frames into track
// `track`, by the level at each pair's time.
void applyLevel(int16_t* samples, uint32_t stereoSamples,
                const std::function<double(size_t, double)>& level, size_t track,
                uint32_t sinceStart) {
    const double first = double(sinceStart) * kSamplesPerFrame;
    for (uint32_t i = 0; i < stereoSamples; ++i) {
        const double gain = level(track, (first + i) / kSampleRate);
        for (int channel = 0; channel < 2; ++channel) {
            const double value = std::nearbyint(samples[2 * i + channel] * gain);
            samples[2 * i + channel] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
        }
    }
}

// The disc's frames from the start of track 1 to the lead-out, as `layout`
// places them: silence in the gaps, generated music, or Mode 1 data sectors.
bool writeFrames(std::FILE* file, const DiscImagePlan& disc, const DiscLayout& layout) {
    constexpr uint32_t kFramesPerBlock = 256;
    std::vector<int16_t> block(kFramesPerBlock * kBytesPerCdFrame / 2);
    const size_t count = layout.trackStarts.size();
    for (size_t t = 0; t < count; ++t) {
        const uint32_t gap = layout.trackStarts[t] - layout.gapStarts[t];
        const uint32_t end = t + 1 < count ? layout.gapStarts[t + 1] : layout.leadOut;
        const std::vector<uint8_t> silence(size_t{gap} * kBytesPerCdFrame, 0);
        if (!writeAll(file, silence.data(), silence.size())) {
            return false;
        }
        const bool data = disc.dataTrackLast && t + 1 == count;
        MusicSynth synth(uint64_t{disc.seed} << 8 | t);
        Random dataRandom(uint64_t{disc.seed} << 8 | t);
        for (uint32_t frame = layout.trackStarts[t]; frame < end; frame += kFramesPerBlock) {
            const uint32_t frames = std::min(kFramesPerBlock, end - frame);
            if (data) {
                auto* bytes = reinterpret_cast<uint8_t*>(block.data());
                for (uint32_t i = 0; i < frames; ++i) {
                    fillDataSector(bytes + i * kBytesPerCdFrame, frame + i, dataRandom);
                }
            } else {
                synth.render(block.data(), frames * kSamplesPerFrame);
                if (disc.level) {
                    applyLevel(block.data(), frames * kSamplesPerFrame, disc.level, t,
                               frame - layout.trackStarts[t]);
                }
                // The image holds little-endian samples on any host.
                if constexpr (std::endian::native == std::endian::big) {
                    for (int16_t& v : block) {
                        const auto u = static_cast<uint16_t>(v);
                        v = static_cast<int16_t>(static_cast<uint16_t>(u << 8 | u >> 8));
                    }
                }
            }
            if (!writeAll(file, block.data(), size_t{frames} * kBytesPerCdFrame)) {
                return false;
            }
        }
    }
    return true;
}

bool writeBin(const std::string& path, const DiscImagePlan& disc, const DiscLayout& layout) {
    File file(std::fopen(path.c_str(), "wb"));
    return file != nullptr && writeFrames(file.get(), disc, layout) &&
           std::fclose(file.release()) == 0;
}

bool writeCue(const std::string& path, const std::string& binName, const DiscImagePlan& disc,
              const DiscLayout& layout) {
    File file(std::fopen(path.c_str(), "w"));
    if (file == nullptr) {
        return false;
    }
    std::string text = "FILE \"" + binName + "\" BINARY\n";
    const size_t count = layout.trackStarts.size();
    for (size_t t = 0; t < count; ++t) {
        const bool data = disc.dataTrackLast && t + 1 == count;
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02d %s\n",
                      disc.firstTrackNumber + static_cast<int>(t), data ? "MODE1/2352" : "AUDIO");
        text += line;
        if (layout.gapStarts[t] != layout.trackStarts[t]) {
            text += "    INDEX 00 " + msf(layout.gapStarts[t]) + "\n";
        }
        text += "    INDEX 01 " + msf(layout.trackStarts[t]) + "\n";
    }
    return writeAll(file.get(), text.data(), text.size()) && std::fclose(file.release()) == 0;
}

// A Nero image, version 2. The file holds the disc's frames from the
// start of track 1's two-second pregap, so the frame at LSN n lies at file
// frame n + 150 (libcdio reads it so). After the frames come chunks, each a
// four-letter name, a 32-bit payload size and the payload, and last a footer:
// "NER5" and the 64-bit offset of the first chunk. Every number is big-endian.
constexpr uint32_t kNrgLeadFrames = 150;
constexpr uint8_t kAudioControl = 0x01;     // ADR 1, control 0: two-channel audio
constexpr uint8_t kDataControl = 0x41;      // ADR 1, control 4: data
constexpr uint8_t kNrgModeAudio = 0x07;     // 2352-byte audio sectors
constexpr uint8_t kNrgModeRawMode1 = 0x05;  // 2352-byte Mode 1 sectors, sync and header included
constexpr size_t kDaoxHeaderSize = 22;
constexpr size_t kDaoxTrackSize = 42;

void putBig(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void putChunk(std::vector<uint8_t>& out, const char (&name)[5],
              const std::vector<uint8_t>& payload) {
    out.insert(out.end(), name, name + 4);
    putBig(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
}

// CRC-16/CCITT of a CD-Text pack, sent inverted.
uint16_t cdTextCrc(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return static_cast<uint16_t>(~crc);
}

// CD-Text packs of one language block (English, ISO 8859-1), as a drive
// returns them: 18 bytes each (type, track, sequence number, character
// position, 12 bytes of text, CRC). The strings of one type run one after
// another, each ending in a NUL; three block-size packs close the block.
std::vector<uint8_t> cdTextPacks(const DiscImagePlan& disc, size_t trackCount) {
    std::vector<uint8_t> packs;
    uint8_t sequence = 0;
    uint8_t counts[16] = {};
    const auto addPack = [&](uint8_t type, uint8_t track, uint8_t position, const uint8_t* text) {
        uint8_t pack[18] = {type, track, sequence++, position};
        std::memcpy(pack + 4, text, 12);
        const uint16_t crc = cdTextCrc(pack, 16);
        pack[16] = static_cast<uint8_t>(crc >> 8);
        pack[17] = static_cast<uint8_t>(crc);
        packs.insert(packs.end(), pack, pack + 18);
        ++counts[type & 0x0F];
    };
    const auto addType = [&](uint8_t type, const std::vector<std::string>& strings) {
        std::vector<uint8_t> text;
        std::vector<std::pair<uint8_t, uint8_t>> owner;  // track and position of each byte
        for (size_t t = 0; t <= trackCount; ++t) {
            const std::string value = t < strings.size() ? strings[t] : "";
            for (size_t i = 0; i <= value.size(); ++i) {
                text.push_back(i < value.size() ? static_cast<uint8_t>(value[i]) : 0);
                owner.emplace_back(static_cast<uint8_t>(t),
                                   static_cast<uint8_t>(std::min<size_t>(i, 15)));
            }
        }
        text.resize((text.size() + 11) / 12 * 12, 0);
        for (size_t at = 0; at < text.size(); at += 12) {
            addPack(type, owner[at].first, owner[at].second, text.data() + at);
        }
    };
    addType(0x80, disc.cdTextTitles);
    addType(0x81, disc.cdTextPerformers);
    uint8_t sizes[36] = {};
    sizes[1] = static_cast<uint8_t>(disc.firstTrackNumber);
    sizes[2] = static_cast<uint8_t>(disc.firstTrackNumber + static_cast<int>(trackCount) - 1);
    counts[0x0F] = 3;
    std::memcpy(sizes + 4, counts, 16);
    sizes[20] = static_cast<uint8_t>(sequence + 2);  // the last pack of block 0
    sizes[28] = 0x09;                                // English
    for (int i = 0; i < 3; ++i) {
        addPack(0x8F, static_cast<uint8_t>(i), 0, sizes + 12 * i);
    }
    return packs;
}

// The chunks that describe a disc written at once: CUEX (the position of
// every index), DAOX (where each track lies in the file), SINF (the tracks
// of the one session), CDTX (CD-Text, when the disc has it) and END!.
std::vector<uint8_t> nrgChunks(const DiscImagePlan& disc, const DiscLayout& layout) {
    const size_t count = layout.trackStarts.size();
    const auto isData = [&](size_t t) { return disc.dataTrackLast && t + 1 == count; };
    const auto fileOffset = [](uint32_t frame) {
        return (uint64_t{frame} + kNrgLeadFrames) * kBytesPerCdFrame;
    };

    // Eight bytes per entry: control and ADR, track and index in BCD, a zero
    // byte, and the signed LSN. The lead-in comes first (track 0, LSN -150);
    // every track has an index 0, at -150 for track 1; the lead-out is track
    // 0xAA.
    std::vector<uint8_t> cuex;
    const auto entry = [&cuex](uint8_t control, uint8_t track, uint8_t index, int32_t lsn) {
        cuex.insert(cuex.end(), {control, track, index, 0});
        putBig(cuex, static_cast<uint32_t>(lsn), 4);
    };
    const int32_t lead = -static_cast<int32_t>(kNrgLeadFrames);
    entry(isData(0) ? kDataControl : kAudioControl, 0, 0, lead);
    for (size_t t = 0; t < count; ++t) {
        const uint8_t control = isData(t) ? kDataControl : kAudioControl;
        const uint8_t track =
            bcd(static_cast<uint32_t>(disc.firstTrackNumber + static_cast<int>(t)));
        entry(control, track, 0, t == 0 ? lead : static_cast<int32_t>(layout.gapStarts[t]));
        entry(control, track, 1, static_cast<int32_t>(layout.trackStarts[t]));
    }
    entry(isData(count - 1) ? kDataControl : kAudioControl, 0xAA, 1,
          static_cast<int32_t>(layout.leadOut));

    // A header (its own size again, a 13-byte catalogue number, a zero byte,
    // the disc type, the first and last track number), then per track a
    // 12-byte ISRC, the sector size, the mode, a zero byte, a 16-bit field
    // of no known use (written as 1), and the file offsets of index 0, index
    // 1 and the track's end.
    std::vector<uint8_t> daox;
    putBig(daox, kDaoxHeaderSize + kDaoxTrackSize * count, 4);
    daox.insert(daox.end(), 13 + 1, 0);
    putBig(daox, 0, 2);  // CD-DA or CD-ROM, as the session format byte 0x00
    daox.push_back(static_cast<uint8_t>(disc.firstTrackNumber));
    daox.push_back(static_cast<uint8_t>(disc.firstTrackNumber + static_cast<int>(count) - 1));
    for (size_t t = 0; t < count; ++t) {
        daox.insert(daox.end(), 12, 0);
        putBig(daox, kBytesPerCdFrame, 2);
        daox.insert(daox.end(), {isData(t) ? kNrgModeRawMode1 : kNrgModeAudio, 0, 0, 1});
        const uint32_t end = t + 1 < count ? layout.gapStarts[t + 1] : layout.leadOut;
        putBig(daox, t == 0 ? 0 : fileOffset(layout.gapStarts[t]), 8);
        putBig(daox, fileOffset(layout.trackStarts[t]), 8);
        putBig(daox, fileOffset(end), 8);
    }

    std::vector<uint8_t> sinf;
    putBig(sinf, count, 4);

    std::vector<uint8_t> chunks;
    putChunk(chunks, "CUEX", cuex);
    putChunk(chunks, "DAOX", daox);
    putChunk(chunks, "SINF", sinf);
    if (!disc.cdTextTitles.empty() || !disc.cdTextPerformers.empty()) {
        putChunk(chunks, "CDTX", cdTextPacks(disc, count));
    }
    putChunk(chunks, "END!", {});
    return chunks;
}

bool writeNrg(const std::string& path, const DiscImagePlan& disc, const DiscLayout& layout) {
    File file(std::fopen(path.c_str(), "wb"));
    if (file == nullptr) {
        return false;
    }
    const std::vector<uint8_t> lead(size_t{kNrgLeadFrames} * kBytesPerCdFrame, 0);
    if (!writeAll(file.get(), lead.data(), lead.size()) || !writeFrames(file.get(), disc, layout)) {
        return false;
    }
    std::vector<uint8_t> tail = nrgChunks(disc, layout);
    tail.insert(tail.end(), {'N', 'E', 'R', '5'});
    putBig(tail, (uint64_t{kNrgLeadFrames} + layout.leadOut) * kBytesPerCdFrame, 8);
    return writeAll(file.get(), tail.data(), tail.size()) && std::fclose(file.release()) == 0;
}

}  // namespace

DiscLayout discImageLayout(const DiscImagePlan& disc, std::string* error) {
    const int count = static_cast<int>(disc.trackSeconds.size());
    if (count == 0 || count > kMaxTracks) {
        fail(error, "an image holds 1 to 99 tracks");
        return {};
    }
    if (disc.firstTrackNumber < 1 || disc.firstTrackNumber + count - 1 > kMaxTracks) {
        fail(error, "track numbers must lie between 1 and 99");
        return {};
    }
    if (!(disc.pregapSeconds >= 0 && disc.pregapSeconds < 3600)) {
        fail(error, "the pregap must be between 0 and 3600 seconds");
        return {};
    }
    const uint32_t gap = secondsToFrames(disc.pregapSeconds);
    DiscLayout layout;
    uint64_t cursor = 0;
    for (int t = 0; t < count; ++t) {
        const double seconds = disc.trackSeconds[t];
        if (!(seconds > 0 && seconds < 6000) || secondsToFrames(seconds) == 0) {
            fail(error, "every track needs a length of at least one frame and under 100 minutes");
            return {};
        }
        layout.gapStarts.push_back(static_cast<uint32_t>(cursor));
        if (t > 0) {
            cursor += gap;
        }
        layout.trackStarts.push_back(static_cast<uint32_t>(cursor));
        cursor += secondsToFrames(seconds);
    }
    if (cursor > 100 * 60 * kDiscFramesPerSecond) {
        fail(error, "an image holds at most 100 minutes");
        return {};
    }
    layout.leadOut = static_cast<uint32_t>(cursor);
    return layout;
}

bool writeDiscImage(const std::string& cuePath, const DiscImagePlan& disc, std::string* error) {
    const std::filesystem::path cue(cuePath);
    if (cue.extension() != ".cue" || cue.stem().empty()) {
        fail(error, "the image name must end in .cue");
        return false;
    }
    const DiscLayout layout = discImageLayout(disc, error);
    if (layout.trackStarts.empty()) {
        return false;
    }
    std::filesystem::path bin = cue;
    bin.replace_extension(".bin");
    if (writeBin(bin.string(), disc, layout) &&
        writeCue(cue.string(), bin.filename().string(), disc, layout)) {
        return true;
    }
    fail(error, "cannot write " + cue.string() + " and its .bin");
    std::error_code ignored;
    std::filesystem::remove(cue, ignored);
    std::filesystem::remove(bin, ignored);
    return false;
}

bool writeNrgImage(const std::string& nrgPath, const DiscImagePlan& disc, std::string* error) {
    const std::filesystem::path nrg(nrgPath);
    if (nrg.extension() != ".nrg" || nrg.stem().empty()) {
        fail(error, "the image name must end in .nrg");
        return false;
    }
    const DiscLayout layout = discImageLayout(disc, error);
    if (layout.trackStarts.empty()) {
        return false;
    }
    if (writeNrg(nrg.string(), disc, layout)) {
        return true;
    }
    fail(error, "cannot write " + nrg.string());
    std::error_code ignored;
    std::filesystem::remove(nrg, ignored);
    return false;
}
