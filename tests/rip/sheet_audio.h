// Audio files for sheet-image tests, made at test time: deterministic,
// non-periodic 16-bit stereo in the dialects a sheet may name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/audio_format.h"

// `frames` CD frames of noise-like audio, little-endian; the same seed gives
// the same bytes, different seeds different ones.
std::vector<uint8_t> makeAudio(uint32_t frames, uint32_t seed);

std::vector<uint8_t> silence(uint32_t frames);

// `bytes` with every 16-bit pair swapped (little- to big-endian).
std::vector<uint8_t> swapped(std::vector<uint8_t> bytes);

enum class AudioDialect { RawLittleEndian, RawBigEndian, Wave, Aiff, Flac };

// Writes little-endian audio `bytes` to `path` in `dialect`, at `rate` Hz
// with `channels` channels (the encoded ones only). False with a message on
// stderr when that cannot be done.
bool writeAudio(const std::string& path, const std::vector<uint8_t>& bytes, AudioDialect dialect,
                int rate = 44100, int channels = 2);

// Appends `more` to `bytes`.
void append(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& more);
