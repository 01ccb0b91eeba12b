// Nero (NRG) images as a user hands them over. The check in front of libcdio
// reads only the trailer and the chunk table at the end of the file, so the
// input is that end: its first two bytes give a number of zero frames
// (modulo 1024) that stand for the disc's audio before it. What the check
// accepts is then handed to libcdio as the program would, whose NRG reader
// must neither crash nor read out of bounds on it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "platform/cdrom/cd_device.h"
#include "platform/cdrom/nrg_layout.h"
#include "platform/cdrom/open_device.h"

namespace {

constexpr uint64_t kFrameBytes = 2352;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint64_t padding = ((uint64_t{data[0]} << 8 | data[1]) % 1024) * kFrameBytes;
    const uint8_t* tail = data + 2;
    const size_t tailSize = size - 2;
    const uint64_t fileSize = padding + tailSize;
    const NrgReader read = [&](uint64_t offset, void* buffer, size_t count) {
        if (offset > fileSize || count > fileSize - offset) {
            return false;
        }
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < count; ++i) {
            const uint64_t at = offset + i;
            out[i] = at < padding ? 0 : tail[at - padding];
        }
        return true;
    };
    if (!nrgLayoutProblem(fileSize, read).empty()) {
        return 0;
    }
    // Accepted: the same bytes as a file, opened through the program's own
    // path, which runs the check again before libcdio.
    const std::string path = fuzz::scratchDir() + "/image.nrg";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::string zeros(kFrameBytes, '\0');
        for (uint64_t written = 0; written < padding; written += kFrameBytes) {
            file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        }
        file.write(reinterpret_cast<const char*>(tail), static_cast<std::streamsize>(tailSize));
    }
    std::string error;
    if (const std::unique_ptr<CdDevice> disc = openCdDevice(path, &error)) {
        fuzz::readAroundTracks(*disc);
    }
    return 0;
}
