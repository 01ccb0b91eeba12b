// What kind of image a picture's bytes hold, told by their first bytes
// rather than by what a server claimed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tonvale::tags {

enum class ImageKind { Unknown, Jpeg, Png };

ImageKind imageKindOf(const std::vector<uint8_t>& data);

// "image/jpeg", "image/png"; empty for an unknown kind.
std::string mimeTypeOf(ImageKind kind);

// "jpg", "png"; empty for an unknown kind.
std::string fileExtensionOf(ImageKind kind);

}  // namespace tonvale::tags
