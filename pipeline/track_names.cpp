/*
 * Turns a name template into file names for a disc's tracks, checks templates and places a name
 * beside existing ones. For each track, trackFileNames expands the template's fields, then
 * replaces characters that are refused or not UTF-8, then cuts the result to the byte limit less
 * the extension. It falls back to "Track NN" when a text field is missing or the name comes out
 * empty. A set of lowercased keys then gives later names that clash, letter case aside, a " (2)",
 * " (3)" suffix. nameBesideTracks applies the same suffixing to one name against a given list.
 */
#include "track_names.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>

#include "common/utf8.h"

using namespace tonvale::common;

namespace tonvale::pipeline {

namespace {

// Matched byte for byte with the braces, so "{N}" or "{ title }" is not a field.
constexpr std::string_view kFields[] = {"{n}",      "{nn}",    "{title}",
                                        "{artist}", "{album}", "{prefix}"};
// Same order as the `values` array in lacksText, which pairs the two by index.
constexpr std::string_view kTextFields[] = {"{title}", "{artist}", "{album}"};

// The field that starts at `at`, or an empty view.
std::string_view fieldAt(const std::string& text, size_t at) {
    for (std::string_view field : kFields) {
        if (std::string_view(text).substr(at, field.size()) == field) {
            return field;
        }
    }
    return {};
}

// Pads only one-digit numbers: 7 gives "07", 12 gives "12", 123 gives "123".
std::string twoDigits(int number) {
    std::string text = number < 10 ? "0" : "";
    text += std::to_string(number);
    return text;
}

std::string fallbackName(int number) {
    return "Track " + twoDigits(number);
}

// Only single-byte characters reach this, so the bytes of a multibyte UTF-8 character are never
// refused one by one.
bool refusedCharacter(unsigned char c) {
    return c < 0x20 || c == 0x7F ||
           std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

void dropTrailingDotsAndSpaces(std::string& name) {
    // "Intro. ." becomes "Intro".
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
}

// How names collide on a file system that ignores the case of letters.
std::string collisionKey(const std::string& name) {
    std::string key = name;
    // Folded one byte at a time, so "Intro" and "INTRO" get the same key.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

// The template with its fields filled in for one track.
std::string expand(const std::string& nameTemplate, const std::string& prefix,
                   const TrackNameFields& fields, int number) {
    std::string name;
    for (size_t at = 0; at < nameTemplate.size();) {
        const std::string_view field = fieldAt(nameTemplate, at);
        if (field.empty()) {
            // Text that is not a field, a stray brace included, is copied through unchanged.
            name += nameTemplate[at++];
            continue;
        }
        at += field.size();
        if (field == "{n}") {
            name += std::to_string(number);
        } else if (field == "{nn}") {
            name += twoDigits(number);
        } else if (field == "{title}") {
            name += fields.title;
        } else if (field == "{artist}") {
            name += fields.artist;
        } else if (field == "{album}") {
            name += fields.album;
        } else {
            // The only field left after the others is "{prefix}".
            name += prefix;
        }
    }
    return name;
}

bool lacksText(const std::string& nameTemplate, const TrackNameFields& fields) {
    const std::string* values[] = {&fields.title, &fields.artist, &fields.album};
    for (size_t i = 0; i < std::size(kTextFields); ++i) {
        // A name with a gap is not made: "{nn} {title}" for track 3 with no title becomes "Track
        // 03" instead.
        if (nameTemplate.find(kTextFields[i]) != std::string::npos && values[i]->empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

// An empty string means the template is usable. Every "{" must begin one of the known fields.
std::string nameTemplateProblem(const std::string& nameTemplate) {
    if (nameTemplate.empty()) {
        return "the name template is empty";
    }
    if (nameTemplate.find('/') != std::string::npos) {
        return "the name template may not contain \"/\": " + nameTemplate;
    }
    for (size_t at = nameTemplate.find('{'); at != std::string::npos;
         at = nameTemplate.find('{', at + 1)) {
        if (fieldAt(nameTemplate, at).empty()) {
            // Quotes from the brace to the next "}": "a{x}b" reports "{x}", and a "{" with no "}"
            // after it is quoted alone.
            const size_t close = nameTemplate.find('}', at);
            return "unknown field " +
                   nameTemplate.substr(at, close == std::string::npos ? 1 : close + 1 - at) +
                   " in the name template; the fields are {n} {nn} {title} {artist} {album} "
                   "{prefix}";
        }
    }
    return "";
}

std::string safeFileName(const std::string& name) {
    std::string safe;
    for (size_t at = 0; at < name.size();) {
        const size_t length = utf8CharacterLength(name, at);
        // A length of 0 is taken as one bad byte, which becomes "_" just as a refused character
        // does.
        if (length == 0 || (length == 1 && refusedCharacter(name[at]))) {
            safe += '_';
            at += std::max<size_t>(length, 1);
            continue;
        }
        safe.append(name, at, length);
        at += length;
    }
    // ".hidden" becomes "_hidden". The name never keeps a leading dot.
    if (!safe.empty() && safe.front() == '.') {
        safe.front() = '_';
    }
    dropTrailingDotsAndSpaces(safe);
    return safe;
}

std::string cutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    size_t end = maxBytes;
    // Back to the start of the character that the limit falls into.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

namespace {

// `name` cut to fit `maxBytes` with `suffix` after it.
std::string fitted(std::string name, const std::string& suffix, size_t maxBytes) {
    // The suffix is always kept whole. The cut may leave trailing dots or spaces, which are
    // dropped again.
    name = cutUtf8(name, maxBytes - suffix.size());
    dropTrailingDotsAndSpaces(name);
    return name + suffix;
}

// `name`, or with " (2)", " (3)", ... when `taken` has it already (letter
// case aside); then `taken` has the name returned.
std::string claimFreeName(const std::string& name, size_t maxBytes, std::set<std::string>& taken) {
    std::string unique = name;
    for (int copy = 2; taken.count(collisionKey(unique)) != 0; ++copy) {
        // Each try refits the original name, so a name at the byte limit loses its last characters
        // to make room for " (2)" or " (10)".
        unique = fitted(name, " (" + std::to_string(copy) + ")", maxBytes);
    }
    taken.insert(collisionKey(unique));
    return unique;
}

}  // namespace

std::vector<std::string> trackFileNames(const std::string& nameTemplate, const std::string& prefix,
                                        const std::vector<TrackNameFields>& tracks,
                                        const std::string& extension, int firstNumber) {
    // Reserves the extension's bytes so that the name with ".mp3" still fits the limit.
    const size_t maxBytes = kMaxFileNameBytes - extension.size();
    std::vector<std::string> names;
    std::set<std::string> taken;
    for (size_t i = 0; i < tracks.size(); ++i) {
        // The hidden track passes 0 here, so its "{nn}" gives "00".
        const int number = static_cast<int>(i) + firstNumber;
        std::string name;
        if (!lacksText(nameTemplate, tracks[i])) {
            name =
                fitted(safeFileName(expand(nameTemplate, prefix, tracks[i], number)), "", maxBytes);
        }
        // A template whose expansion is made only of dots and spaces is also left empty, and takes
        // the fallback.
        if (name.empty()) {
            name = fallbackName(number);
        }
        // Names are claimed in track order: "Intro" then "intro" leaves the second as "intro (2)".
        names.push_back(claimFreeName(name, maxBytes, taken));
    }
    return names;
}

std::string nameBesideTracks(const std::string& name, const std::vector<std::string>& trackNames,
                             const std::string& extension) {
    std::set<std::string> taken;
    for (const std::string& track : trackNames) {
        // The tracks' names are taken first, so only `name` moves aside when it clashes.
        taken.insert(collisionKey(track));
    }
    return claimFreeName(name, kMaxFileNameBytes - extension.size(), taken);
}

std::string reelBasePath(const std::string& requestBasePath) {
    return requestBasePath + "-reel";
}

}  // namespace tonvale::pipeline
