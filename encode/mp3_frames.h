// A bounds-checked reader of MPEG-1 Layer III frame headers and the Info/Xing
// frame the encoder library writes first, for splitting and joining encodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tonvale::encode {

constexpr uint32_t kPairsPerFrame = 1152;

struct FrameHeader {
    uint32_t length = 0;  // bytes, header included
    int bitrate = 0;      // kbit/s
    int sampleRate = 0;
    bool crc = false;
    bool mono = false;
    // Where the side information ends: the Info/Xing tag starts here.
    size_t sideInfoEnd() const { return 4 + (crc ? 2 : 0) + (mono ? 17 : 32); }
};

// The header at `data`, or nothing when fewer than 4 bytes are there or they
// are not an MPEG-1 Layer III header.
std::optional<FrameHeader> parseFrameHeader(const uint8_t* data, size_t size);

struct FrameSpan {
    size_t offset = 0;
    uint32_t length = 0;
};

// Splits `data` into whole frames; false when anything in it is not a frame
// or the last one is cut short.
bool splitFrames(const uint8_t* data, size_t size, std::vector<FrameSpan>* frames);

// The first 9 bits of the side information: how many bytes of the frame's
// audio lie in earlier frames. 0 when the frame decodes on its own.
std::optional<uint32_t> mainDataBegin(const uint8_t* frame, size_t size);

// CRC-16 (polynomial 0x8005, reflected, as the Info frame stores it),
// continuing from `crc`.
uint16_t infoCrc16(const uint8_t* data, size_t size, uint16_t crc = 0);

// The fields of an Info/Xing frame with the encoder's extension that a join
// must make right for the whole track.
struct InfoFields {
    uint32_t frames = 0;  // audio frames after the Info frame
    uint32_t bytes = 0;   // the Info frame and the audio frames
    std::array<uint8_t, 100> toc{};
    uint32_t delay = 0;    // encoder delay in sample pairs
    uint32_t padding = 0;  // pairs after the audio in the last frame
    uint32_t musicLength = 0;
    uint16_t musicCrc = 0;  // over the audio frames
};

// The layout of one Info/Xing frame: where its fields are.
class InfoFrame {
  public:
    // Nothing when `frame` is not an Info/Xing frame with frame count, byte
    // count, seek table and the encoder's extension.
    static std::optional<InfoFrame> locate(const uint8_t* frame, size_t size);

    uint32_t delay(const uint8_t* frame) const;
    uint32_t padding(const uint8_t* frame) const;
    // Writes `fields` into `frame` and recomputes the frame's own CRC.
    void write(uint8_t* frame, const InfoFields& fields) const;

  private:
    size_t tagAt_ = 0;        // "Info"/"Xing"
    size_t extensionAt_ = 0;  // the encoder's extension after the seek table
};

}  // namespace tonvale::encode
