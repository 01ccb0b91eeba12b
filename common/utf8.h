// UTF-8 checks for text that comes from outside (a disc's text, the command
// line) before it goes into file names, tags and playlists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tonvale::common {

// The length of the well-formed UTF-8 character that starts at `at` (1 to
// 4), or 0 when none does: a stray continuation byte, a cut or overlong
// sequence, a surrogate or a code point past U+10FFFF.
size_t utf8CharacterLength(std::string_view text, size_t at);

bool isUtf8(std::string_view text);

// `text` as it is when it is UTF-8; otherwise read as Latin-1 (ISO 8859-1,
// what older cue sheets and CD-Text are written in) and converted.
std::string utf8OrLatin1(std::string_view text);

}  // namespace tonvale::common
