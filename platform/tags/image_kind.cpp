/*
 * Tells a picture's format from its leading bytes, trying the JPEG prefix before the PNG
 * signature, and maps the resulting kind to a MIME type and a file extension, both of which are
 * empty for Unknown.
 */
#include "image_kind.h"

#include <algorithm>
#include <array>

namespace tonvale::tags {

namespace {

template <size_t N>
bool startsWith(const std::vector<uint8_t>& data, const std::array<uint8_t, N>& magic) {
    // The size check comes first so that std::equal never reads past the end; data shorter than
    // the magic, empty data included, does not match.
    return data.size() >= N && std::equal(magic.begin(), magic.end(), data.begin());
}

}  // namespace

ImageKind imageKindOf(const std::vector<uint8_t>& data) {
    // A JPEG starts with a start-of-image marker followed by another marker;
    // a PNG with its fixed eight-byte signature.
    static constexpr std::array<uint8_t, 3> kJpeg{0xFF, 0xD8, 0xFF};
    static constexpr std::array<uint8_t, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (startsWith(data, kJpeg)) {
        return ImageKind::Jpeg;
    }
    if (startsWith(data, kPng)) {
        return ImageKind::Png;
    }
    return ImageKind::Unknown;
}

std::string mimeTypeOf(ImageKind kind) {
    switch (kind) {
        case ImageKind::Jpeg:
            return "image/jpeg";
        case ImageKind::Png:
            return "image/png";
        case ImageKind::Unknown:
            break;
    }
    // Reached for Unknown, and for any value outside the enumerators, giving the empty string.
    return "";
}

std::string fileExtensionOf(ImageKind kind) {
    switch (kind) {
        case ImageKind::Jpeg:
            return "jpg";
        case ImageKind::Png:
            return "png";
        case ImageKind::Unknown:
            break;
    }
    return "";
}

}  // namespace tonvale::tags
