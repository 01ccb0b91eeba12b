// What the fuzz targets share: a private folder for the files a parser is
// handed by path, the small audio files a sheet may name, and a check that
// stops the run with a message when a parser breaks its own promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CdDevice;

namespace fuzz {

// A folder of this process's own under $TMPDIR (else /tmp), made at the first
// call and removed when the process exits normally.
const std::string& scratchDir();

// Writes the bytes to `name` in the scratch folder, replacing what was there;
// returns its path.
std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size);

// The files a fuzzed sheet may name beside itself, written once: tiny.bin
// (raw CD audio, four frames), a.wav, a.aiff and a.flac (four frames each,
// 44.1 kHz 16-bit stereo), y.wav (48 kHz, which the image reader refuses) and
// data.iso (two 2048-byte sectors).
void placeSheetFiles();

// Reads a little of every track, the first frames and the last before the
// lead-out, as a rip would, and the disc's text and notes.
void readAroundTracks(CdDevice& disc);

// The pieces of the input between NUL bytes, at most `maxParts` (the last
// takes the rest, NULs included).
std::vector<std::string> splitOnNul(const uint8_t* data, size_t size, size_t maxParts);

// Prints `what` and aborts, so the fuzzer keeps the input as a crash.
[[noreturn]] void fail(const std::string& what);

}  // namespace fuzz
