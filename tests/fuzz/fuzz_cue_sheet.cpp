// Cue sheets as a user hands them over: read as a disc image, with a little of
// each track read back, and listed the way the single-MP3 sheets are. A sheet
// that cannot be read is refused with ImageRefusal; nothing else may escape.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/cdrom/cue_sheet.h"
#include "platform/cdrom/image_refusal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::placeSheetFiles();
    const std::string path = fuzz::writeScratchFile("sheet.cue", data, size);
    try {
        const std::unique_ptr<ImageDisc> disc = readCueSheet(path);
        fuzz::readAroundTracks(*disc);
    } catch (const ImageRefusal&) {
    }
    try {
        (void)listCueSheet(path);
    } catch (const ImageRefusal&) {
    }
    return 0;
}
