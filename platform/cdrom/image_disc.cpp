/*
 * ImageDisc builds a disc image from pieces that are appended in order, each a run of frames from
 * a file or a run of silence. frames_ is both the running total and the next piece's first frame,
 * so pieces_ stays sorted by firstFrame. readFrames binary-searches for the piece holding the
 * first frame, then walks forward through pieces. readPiece fills each frame from the file and
 * zero-fills whatever the file does not hold.
 */
#include "image_disc.h"

#include <algorithm>
#include <cstring>

#include "image_refusal.h"

using namespace tonvale::common;

// The vector owns the file; moving unique_ptrs as the vector grows leaves the returned pointer
// valid for the disc's lifetime.
AudioFile* ImageDisc::keep(std::unique_ptr<AudioFile> file) {
    files_.push_back(std::move(file));
    return files_.back().get();
}

void ImageDisc::appendFile(AudioFile* file, uint64_t offset, uint64_t bytes, uint32_t sectorBytes) {
    // Not (bytes + sectorBytes - 1) / sectorBytes, which wraps for a size near 2^64.
    const uint64_t frames = bytes / sectorBytes + (bytes % sectorBytes != 0);
    if (frames == 0) {
        return;
    }
    // Subtracting keeps the check from overflowing: with frames_ = 449500, a 600-frame piece
    // exceeds the 500 left and is refused.
    if (frames > kMaxImageFrames - frames_) {
        throw ImageRefusal("the image is longer than 100 minutes");
    }
    pieces_.push_back({frames_, static_cast<uint32_t>(frames), file, offset, bytes, sectorBytes});
    frames_ += static_cast<uint32_t>(frames);
}

void ImageDisc::appendSilence(uint32_t frames) {
    if (frames == 0) {
        return;
    }
    if (frames > kMaxImageFrames - frames_) {
        throw ImageRefusal("the image is longer than 100 minutes");
    }
    pieces_.push_back({frames_, frames, nullptr, 0, 0, kBytesPerCdFrame});
    frames_ += frames;
}

void ImageDisc::addNote(const std::string& note) {
    if (std::find(notes_.begin(), notes_.end(), note) == notes_.end()) {
        notes_.push_back(note);
    }
}

bool ImageDisc::tableOfContents(std::vector<DeviceTrack>* tracks, uint32_t* leadOut) {
    if (tracks_.empty()) {
        return false;
    }
    *tracks = tracks_;
    *leadOut = frames_;
    return true;
}

bool ImageDisc::readFrames(uint32_t first, uint32_t count, uint8_t* out) {
    // The sum is widened to 64 bits so first + count cannot wrap past frames_.
    if (uint64_t{first} + count > frames_) {
        return false;
    }
    // The last piece that starts at or before `first`; frame 0 is in the first.
    auto piece =
        std::upper_bound(pieces_.begin(), pieces_.end(), first,
                         [](uint32_t frame, const Piece& p) { return frame < p.firstFrame; }) -
        1;
    while (count > 0) {
        const uint32_t within = first - piece->firstFrame;
        // Only the first piece is entered partway; every later one is read from its own frame 0.
        const uint32_t now = std::min(count, piece->frameCount - within);
        if (!readPiece(*piece, within, now, out)) {
            return false;
        }
        out += uint64_t{now} * kBytesPerCdFrame;
        first += now;
        count -= now;
        ++piece;
    }
    return true;
}

// Frames [frame, frame + count) of one piece. Bytes past what the file holds
// for the piece (the tail of its last frame) are silence.
bool ImageDisc::readPiece(const Piece& piece, uint32_t frame, uint32_t count, uint8_t* out) {
    if (piece.file == nullptr) {
        std::memset(out, 0, size_t{count} * kBytesPerCdFrame);
        return true;
    }
    const auto readStored = [&](uint64_t from, uint8_t* to, uint64_t bytes) {
        // With storedBytes 5000 and 2352-byte sectors (3 frames), frame 2 starts at 4704: 296
        // bytes are read and 2056 are zeroed.
        const uint64_t stored =
            from >= piece.storedBytes ? 0 : std::min(bytes, piece.storedBytes - from);
        std::memset(to + stored, 0, bytes - stored);
        return stored == 0 || piece.file->read(piece.offset + from, to, stored);
    };
    if (piece.sectorBytes == kBytesPerCdFrame) {
        return readStored(uint64_t{frame} * kBytesPerCdFrame, out,
                          uint64_t{count} * kBytesPerCdFrame);
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* slot = out + uint64_t{i} * kBytesPerCdFrame;
        // Smaller data sectors fill the front of each 2352-byte frame, and the rest is zeroed.
        std::memset(slot + piece.sectorBytes, 0, kBytesPerCdFrame - piece.sectorBytes);
        if (!readStored(uint64_t{frame + i} * piece.sectorBytes, slot, piece.sectorBytes)) {
            return false;
        }
    }
    return true;
}
