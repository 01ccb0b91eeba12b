/*
 * Parses and prints the two preview settings a user writes as text, the sample start and the
 * loudness target. Only narrow forms are accepted, so malformed input yields nothing rather than a
 * partial value.
 */
#include "preview_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

using namespace tonvale::pipeline;

namespace tonvale::previews {

namespace {

std::string_view trimmed(std::string_view text) {
    // Only spaces and tabs are trimmed; a newline or other whitespace stays and makes the text
    // fail to parse.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool equalsIgnoringCase(std::string_view text, std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
               // Only the left side is lowercased, so `word` must be passed in lower case: "AUTO"
               // matches "auto".
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
}

}  // namespace

std::optional<SampleStart> parseSampleStart(std::string_view text) {
    text = trimmed(text);
    if (equalsIgnoringCase(text, "auto")) {
        return SampleStart{0, true};
    }
    // At most nine digits keeps the value at or below 999,999,999, inside int32_t, so the
    // unchecked from_chars cannot overflow. Leading zeros pass, so "007" gives 7.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int32_t seconds = 0;
    std::from_chars(text.data(), text.data() + text.size(), seconds);
    return SampleStart{seconds, false};
}

std::optional<double> parseLoudness(std::string_view text) {
    text = trimmed(text);
    // from_chars takes no leading '+', so one is dropped here.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // Digits, one point and a sign only: no exponents, no "inf" or "nan".
    if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '.' || c == '-';
        })) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The character filter lets "1-2" or "1..2" through, and requiring from_chars to consume every
    // character rejects them. "-14.5" passes, while "-71" fails the range check.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < kLowestLoudness || value > kHighestLoudness) {
        return std::nullopt;
    }
    return value;
}

bool isLoudnessOff(std::string_view text) {
    text = trimmed(text);
    return text.empty() || equalsIgnoringCase(text, "off");
}

std::string sampleStartText(const PreviewSettings& settings) {
    return settings.autoStart ? "auto" : std::to_string(settings.startSecs);
}

std::string loudnessText(double lufs) {
    char text[32];
    // %g drops trailing zeros: -16.0 prints "-16" and -14.5 prints "-14.5".
    std::snprintf(text, sizeof text, "%g", lufs);
    return text;
}

}  // namespace tonvale::previews
