// cdrdao .toc files as a user hands them over: read as a disc image, with a
// little of each track read back. A sheet that cannot be read is refused with
// ImageRefusal; nothing else may escape.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/cdrom/image_refusal.h"
#include "platform/cdrom/toc_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::placeSheetFiles();
    const std::string path = fuzz::writeScratchFile("sheet.toc", data, size);
    try {
        const std::unique_ptr<ImageDisc> disc = readTocSheet(path);
        fuzz::readAroundTracks(*disc);
    } catch (const ImageRefusal&) {
    }
    return 0;
}
