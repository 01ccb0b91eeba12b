/*
 * Reads MPEG-1 Layer III frame headers, splits a buffer into frames using each header's computed
 * length, and finds and rewrites the Info/Xing frame that leads an encode. InfoFrame::locate
 * checks the tag, its flags and that the extension fits, then keeps only two offsets. delay,
 * padding and write take the frame bytes again and index by those offsets, so they must be given
 * the same frame that locate accepted. infoCrc16 serves both the Info frame's own checksum and
 * checksums over audio taken elsewhere.
 */
#include "mp3_frames.h"

#include <cstring>

namespace tonvale::encode {

namespace {

// Indexed by the top four bits of header byte 2; parseFrameHeader rejects the zero entries at both
// ends.
constexpr int kBitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
// Indexed by bits 3 and 2 of header byte 2; the zero last entry is rejected.
constexpr int kSampleRates[4] = {44100, 48000, 32000, 0};

// The extension's fields, from its start: 9 bytes of encoder name, then
// revision, lowpass, peak (4), two gains (2 each), flags, bitrate, and the
// delay and padding as two 12-bit numbers.
constexpr size_t kDelayPaddingAt = 21;
// Bytes 24 to 27 of the extension, between the padding and the music length, are never written
// here.
constexpr size_t kMusicLengthAt = 28;
constexpr size_t kMusicCrcAt = 32;
constexpr size_t kTagCrcAt = 34;
// locate requires all 36 bytes to fit inside the frame, which is what lets delay, padding and
// write index without further checks.
constexpr size_t kExtensionSize = 36;

uint32_t readBigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void writeBigEndian32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

void writeBigEndian16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

}  // namespace

std::optional<FrameHeader> parseFrameHeader(const uint8_t* data, size_t size) {
    // 0xFF, then 0xFA or 0xFB: the low bit of byte 1 is the protection bit, read below as crc.
    if (size < 4 || data[0] != 0xFF || (data[1] & 0xFE) != 0xFA) {
        return std::nullopt;  // not a sync word with MPEG-1 Layer III
    }
    const int bitrate = kBitrates[data[2] >> 4];
    const int sampleRate = kSampleRates[(data[2] >> 2) & 3];
    if (bitrate == 0 || sampleRate == 0) {
        return std::nullopt;
    }
    FrameHeader header;
    header.bitrate = bitrate;
    header.sampleRate = sampleRate;
    // A protection bit of 0 means a 2-byte CRC follows the header, which moves the side
    // information 2 bytes later.
    header.crc = (data[1] & 1) == 0;
    // Channel mode 3 marks a single channel, which sideInfoEnd gives 17 bytes of side information
    // instead of 32.
    header.mono = (data[3] >> 6) == 3;
    // 144 is 1152 pairs over 8 bits, and the padding bit adds one byte; at 128 kbit/s and 44100
    // Hz, 144*1000*128/44100 truncates to 417, or 418 when padded.
    header.length = static_cast<uint32_t>(144 * 1000 * bitrate / sampleRate + ((data[2] >> 1) & 1));
    return header;
}

bool splitFrames(const uint8_t* data, size_t size, std::vector<FrameSpan>* frames) {
    size_t at = 0;
    while (at < size) {
        const auto header = parseFrameHeader(data + at, size - at);
        // A length beyond the remaining bytes means the last frame is cut short; the spans pushed
        // before the failure stay in `frames`.
        if (!header || header->length > size - at) {
            return false;
        }
        frames->push_back({at, header->length});
        at += header->length;
    }
    return true;
}

std::optional<uint32_t> mainDataBegin(const uint8_t* frame, size_t size) {
    const auto header = parseFrameHeader(frame, size);
    // The field sits after the 4-byte header and the optional 2-byte CRC.
    const size_t at = header ? 4 + (header->crc ? 2 : 0) : 0;
    if (!header || at + 2 > size) {
        return std::nullopt;
    }
    // All 8 bits of the first byte, then the top bit of the next: bytes 0x01, 0x80 give 3.
    return static_cast<uint32_t>(frame[at]) << 1 | frame[at + 1] >> 7;
}

uint16_t infoCrc16(const uint8_t* data, size_t size, uint16_t crc) {
    // Table built once on first call; each entry is its index shifted through 8 rounds of the
    // reflected polynomial.
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
            }
            t[i] = static_cast<uint16_t>(c);
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i) {
        // Reflected update on the low byte, so passing an earlier result as `crc` continues one
        // checksum over several buffers.
        crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    }
    return crc;
}

std::optional<InfoFrame> InfoFrame::locate(const uint8_t* frame, size_t size) {
    const auto header = parseFrameHeader(frame, size);
    if (!header || header->length > size) {
        return std::nullopt;
    }
    const size_t tagAt = header->sideInfoEnd();
    // The 4-byte tag and 4-byte flags must both lie inside the frame.
    if (tagAt + 8 > header->length) {
        return std::nullopt;
    }
    if (std::memcmp(frame + tagAt, "Info", 4) != 0 && std::memcmp(frame + tagAt, "Xing", 4) != 0) {
        return std::nullopt;
    }
    const uint32_t flags = readBigEndian32(frame + tagAt + 4);
    // Frame count, byte count and seek table are what a join rewrites.
    if ((flags & 7) != 7) {
        return std::nullopt;
    }
    // Tag and flags (8), frame count (4), byte count (4) and the 100-byte seek table, plus 4 more
    // bytes when flag 8 is set.
    const size_t extensionAt = tagAt + 8 + 4 + 4 + 100 + ((flags & 8) ? 4 : 0);
    if (extensionAt + kExtensionSize > header->length) {
        return std::nullopt;
    }
    InfoFrame info;
    info.tagAt_ = tagAt;
    info.extensionAt_ = extensionAt;
    return info;
}

uint32_t InfoFrame::delay(const uint8_t* frame) const {
    const uint8_t* p = frame + extensionAt_ + kDelayPaddingAt;
    // The delay is the first 12 bits of the 3-byte field: bytes 0x24, 0x03, 0xE8 give 0x240 = 576.
    return static_cast<uint32_t>(p[0]) << 4 | p[1] >> 4;
}

uint32_t InfoFrame::padding(const uint8_t* frame) const {
    const uint8_t* p = frame + extensionAt_ + kDelayPaddingAt;
    // The padding is the last 12 bits: the same bytes 0x24, 0x03, 0xE8 give 0x3E8 = 1000.
    return static_cast<uint32_t>(p[1] & 0x0F) << 8 | p[2];
}

void InfoFrame::write(uint8_t* frame, const InfoFields& fields) const {
    writeBigEndian32(frame + tagAt_ + 8, fields.frames);
    writeBigEndian32(frame + tagAt_ + 12, fields.bytes);
    std::memcpy(frame + tagAt_ + 16, fields.toc.data(), fields.toc.size());
    uint8_t* ext = frame + extensionAt_;
    // The reverse of delay() and padding(); only the low 12 bits of each value survive.
    ext[kDelayPaddingAt] = static_cast<uint8_t>(fields.delay >> 4);
    ext[kDelayPaddingAt + 1] =
        static_cast<uint8_t>((fields.delay & 0x0F) << 4 | (fields.padding >> 8 & 0x0F));
    ext[kDelayPaddingAt + 2] = static_cast<uint8_t>(fields.padding);
    writeBigEndian32(ext + kMusicLengthAt, fields.musicLength);
    writeBigEndian16(ext + kMusicCrcAt, fields.musicCrc);
    // The frame's own CRC covers everything before it.
    const size_t covered = extensionAt_ + kTagCrcAt;
    // The CRC spans from the frame's first byte up to this field, so it has to come after every
    // other write; any later change to those bytes leaves it out of date.
    writeBigEndian16(ext + kTagCrcAt, infoCrc16(frame, covered));
}

}  // namespace tonvale::encode
