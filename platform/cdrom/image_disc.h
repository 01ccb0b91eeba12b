// A disc image laid out from a sheet: runs of frames taken from files or
// made of silence, one after the other from sector 0 to the lead-out, and
// the tracks that start among them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio_file.h"
#include "cd_device.h"
#include "common/audio_format.h"

// The most frames an image may lay out: 100 minutes, beyond any CD, so a
// frame address always fits in 32 bits with room to spare.
constexpr uint32_t kMaxImageFrames = 100 * 60 * 75;

class ImageDisc : public CdDevice {
  public:
    // Takes a file the pieces will refer to; it lives as long as the disc.
    AudioFile* keep(std::unique_ptr<AudioFile> file);

    // Appends the `bytes` of `file` from `offset`, as whole frames of
    // `sectorBytes` each (2352 for audio, the stored size for data sectors,
    // which are read into the front of a frame). A last partial frame is
    // padded with zeros.
    void appendFile(AudioFile* file, uint64_t offset, uint64_t bytes, uint32_t sectorBytes);
    void appendSilence(uint32_t frames);
    void addTrack(const DeviceTrack& track) { tracks_.push_back(track); }
    void setText(DiscText text) { text_ = std::move(text); }
    // Keeps `note` once, however often it is added.
    void addNote(const std::string& note);

    // The number of frames laid out so far: the next frame's address.
    uint32_t frames() const { return frames_; }
    const std::vector<DeviceTrack>& tracks() const { return tracks_; }

    bool tableOfContents(std::vector<DeviceTrack>* tracks, uint32_t* leadOut) override;
    bool leadOut(uint32_t* frames) override {
        *frames = frames_;
        return !tracks_.empty();
    }
    bool readFrames(uint32_t first, uint32_t count, uint8_t* out) override;
    DiscText discText() const override { return text_; }
    std::vector<std::string> notes() const override { return notes_; }

  private:
    struct Piece {
        uint32_t firstFrame = 0;
        uint32_t frameCount = 0;
        AudioFile* file = nullptr;  // null: silence
        uint64_t offset = 0;
        uint64_t storedBytes = 0;
        uint32_t sectorBytes = tonvale::common::kBytesPerCdFrame;
    };

    bool readPiece(const Piece& piece, uint32_t frame, uint32_t count, uint8_t* out);

    std::vector<std::unique_ptr<AudioFile>> files_;
    std::vector<Piece> pieces_;
    std::vector<DeviceTrack> tracks_;
    uint32_t frames_ = 0;
    DiscText text_;
    std::vector<std::string> notes_;
};
