/*
 * Loads the encoder library from beside the executable, falling back to the default search, then
 * looks up each entry point by name. Any failure leaves the object as if newly constructed.
 */
#include "encoder_library.h"

namespace tonvale::encode {

bool EncoderLibrary::load(const std::string& fileName) {
    const std::string besideExecutable = executableDirectory() + "/" + fileName;
    library_ = DynamicLibrary::load(besideExecutable);
    if (!library_.isLoaded()) {
        library_ = DynamicLibrary::load(fileName);
    }
    if (!library_.isLoaded()) {
        return false;
    }
    initStream = library_.function<InitStream>("beInitStream");
    encodeChunk = library_.function<EncodeChunk>("beEncodeChunk");
    deinitStream = library_.function<DeinitStream>("beDeinitStream");
    closeStream = library_.function<CloseStream>("beCloseStream");
    version = library_.function<Version>("beVersion");
    writeVBRHeader = library_.function<WriteVBRHeader>("beWriteVBRHeader");
    writeInfoTag = library_.function<WriteInfoTag>("beWriteInfoTag");
    if (initStream == nullptr || encodeChunk == nullptr || deinitStream == nullptr ||
        closeStream == nullptr || version == nullptr || writeVBRHeader == nullptr) {
        *this = EncoderLibrary();
        return false;
    }
    return true;
}

}  // namespace tonvale::encode
