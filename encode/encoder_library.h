// The encoder library's entry points, looked up in a library loaded beside the
// executable or, failing that, through the default library search.
#pragma once

#include <string>

#include "platform/dynlib/dynamic_library.h"
#include "platform/lame_enc/lame_enc.h"

namespace tonvale::encode {

class EncoderLibrary {
  public:
    using InitStream = decltype(&beInitStream);
    using EncodeChunk = decltype(&beEncodeChunk);
    using DeinitStream = decltype(&beDeinitStream);
    using CloseStream = decltype(&beCloseStream);
    using Version = decltype(&beVersion);
    using WriteVBRHeader = decltype(&beWriteVBRHeader);
    using WriteInfoTag = decltype(&beWriteInfoTag);

    // False when the library is found nowhere or lacks a required entry point
    // (everything but beWriteInfoTag); nothing stays loaded then.
    bool load(const std::string& fileName);

    InitStream initStream = nullptr;
    EncodeChunk encodeChunk = nullptr;
    DeinitStream deinitStream = nullptr;
    CloseStream closeStream = nullptr;
    Version version = nullptr;
    WriteVBRHeader writeVBRHeader = nullptr;
    WriteInfoTag writeInfoTag = nullptr;  // optional

  private:
    DynamicLibrary library_;
};

}  // namespace tonvale::encode
