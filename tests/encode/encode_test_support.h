// Helpers shared by the encoder tests: scratch folders, generated WAV files,
// progress recording, MP3 frame parsing and decoding through mpg123.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/scratch_dir.h"

// Music-like 44.1 kHz stereo samples (chords, a little noise and a stretch of
// digital silence), deterministic.
std::vector<int16_t> musicSamples(size_t values);

// A WAV file as the ripper writes it: the 44-byte header declaring
// `dataBytes`, then that many bytes of music-like audio.
void writeWav(const std::string& path, size_t dataBytes);

// Records every progress call; answers false at call number `cancelAt`
// (1-based, 0 never).
struct ProgressRecorder {
    std::vector<std::pair<uint32_t, int32_t>> calls;
    size_t cancelAt = 0;
    static bool callback(uint32_t done, int32_t total, void* userData);
};

struct Mp3Frame {
    size_t offset = 0;
    size_t length = 0;
    int mpegVersion = 0;  // 1 for MPEG-1, 2 for MPEG-2, 25 for MPEG-2.5
    int layer = 0;
    int bitrate = 0;  // kbit/s
    int sampleRate = 0;
    bool crc = false;
    bool privateBit = false;
    int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    bool copyright = false;
    bool original = false;
    int emphasis = 0;
    std::string tag;  // "Info" or "Xing" when the frame is a tag frame
};

// Splits an MP3 file into its frames; `trailing` receives the bytes after the
// last whole frame that do not start a frame (0 for a clean file).
std::vector<Mp3Frame> parseFrames(const std::vector<uint8_t>& data, size_t* trailing);

// Decodes `mp3Path` with mpg123. Returns the number of stereo sample frames
// decoded, or -1 when mpg123 failed or printed anything on its error output
// (`message` then says what).
long long decodeWithMpg123(const std::string& mp3Path, std::string* message);

// The folder the test program runs from (where liblame_enc.so is built).
std::string testProgramDirectory();
