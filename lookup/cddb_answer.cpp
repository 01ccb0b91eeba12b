/*
 * Parses the text answers to CDDB query and read commands. Both split the body into lines, check
 * the status code on the first line, then read until a line holding only "."; without that line
 * the parse fails and the output is emptied. Query lines become CddbMatch values, with the
 * category and disc id lowercased and checked. Read lines collect DTITLE, DYEAR, DGENRE and
 * TTITLEn values, joining repeated keys before decoding escapes, then split "Artist / Title" pairs
 * for the disc and, when the disc looks multi-artist, for each track.
 */
#include "cddb_answer.h"

#include <map>

namespace tonvale::lookup {

namespace {

// TTITLEn beyond the last track a disc can have are not kept.
constexpr size_t kMaxTracks = 99;
constexpr const char* kSeparator = " / ";

// The body's lines, without their line ends (LF or CR LF).
std::vector<std::string> linesOf(const std::string& body) {
    // Example: "a\r\n\nb\n" gives "a", "" and "b"; a final line end adds no empty line, and an
    // empty body gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        std::string line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The three-digit code that starts a status line, else -1.
int codeOf(const std::string& line) {
    // Exactly three characters, or three followed by a space: "200" and "200 x" read, "2000" does
    // not.
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ')) {
        return -1;
    }
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return -1;
        }
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Splits "A / B" at the first separator; false when there is none.
bool splitPair(const std::string& text, std::string* first, std::string* second) {
    // Only the first separator splits: "A / B / C" gives "A" and "B / C".
    const size_t at = text.find(kSeparator);
    if (at == std::string::npos) {
        return false;
    }
    *first = trimmed(text.substr(0, at));
    *second = trimmed(text.substr(at + 3));
    return true;
}

// Accepts ASCII letters only and lowercases them in place, so the stored category is lowercase.
bool isCategory(std::string* word) {
    if (word->empty()) {
        return false;
    }
    for (char& c : *word) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c < 'a' || c > 'z') {
            return false;
        }
    }
    return true;
}

// Exactly 8 hex digits; uppercase ones are lowered in place.
bool isDiscId(std::string* word) {
    if (word->size() != 8) {
        return false;
    }
    for (char& c : *word) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// "category discid Artist / Title"; false when the first two do not read.
bool readMatch(const std::string& line, CddbMatch* match) {
    const size_t firstSpace = line.find(' ');
    if (firstSpace == std::string::npos) {
        return false;
    }
    const size_t secondSpace = line.find(' ', firstSpace + 1);
    match->category = line.substr(0, firstSpace);
    // With no second space, the id runs to the end of the line and the title is empty.
    match->discId = line.substr(firstSpace + 1, secondSpace == std::string::npos
                                                    ? std::string::npos
                                                    : secondSpace - firstSpace - 1);
    if (!isCategory(&match->category) || !isDiscId(&match->discId)) {
        return false;
    }
    const std::string title =
        secondSpace == std::string::npos ? std::string() : line.substr(secondSpace + 1);
    // Without " / ", artist and title are both the whole trimmed text.
    if (!splitPair(title, &match->artist, &match->title)) {
        match->artist = trimmed(title);
        match->title = trimmed(title);
    }
    return true;
}

// The escapes of xmcd values: \n, \t and \\; any other backslash stays.
std::string unescaped(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the end is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                // A backslash followed by n becomes a line end, so "a\nb" as typed turns into a,
                // line end, b; a backslash before x stays two characters.
                out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

bool isVariousArtists(const std::string& artist) {
    std::string lower;
    for (char c : artist) {
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // Case folding is ASCII only; anything else must match exactly.
    return lower == "various" || lower == "various artists";
}

// The n of "TTITLEn", else -1.
int trackIndex(const std::string& key) {
    static const std::string kPrefix = "TTITLE";
    // One to three digits, so n runs from 0 to 999; the caller drops indexes from kMaxTracks up.
    if (key.size() <= kPrefix.size() || key.size() > kPrefix.size() + 3 ||
        key.compare(0, kPrefix.size(), kPrefix) != 0) {
        return -1;
    }
    int n = 0;
    for (size_t i = kPrefix.size(); i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') {
            return -1;
        }
        n = n * 10 + (key[i] - '0');
    }
    return n;
}

bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) {
        *error = why;
    }
    return false;
}

std::string quotedLine(const std::string& line) {
    constexpr size_t kShown = 80;
    // Lines over 80 characters are cut, with "..." added.
    return "\"" + (line.size() > kShown ? line.substr(0, kShown) + "..." : line) + "\"";
}

}  // namespace

bool parseCddbQuery(const std::string& body, std::vector<CddbMatch>* matches, std::string* error) {
    matches->clear();
    const std::vector<std::string> lines = linesOf(body);
    if (lines.empty()) {
        return fail(error, "the answer is empty");
    }
    const int code = codeOf(lines.front());
    // 202 means no match, which is still a success with an empty list.
    if (code == 202) {
        return true;
    }
    if (code == 200) {
        CddbMatch match;
        const std::string& line = lines.front();
        // The match text starts after the code and its space.
        if (line.size() < 4 || !readMatch(line.substr(4), &match)) {
            return fail(error, "the match does not read: " + quotedLine(lines.front()));
        }
        matches->push_back(std::move(match));
        return true;
    }
    if (code != 210 && code != 211) {
        return fail(error, "the server answered " + quotedLine(lines.front()));
    }
    // Lines that do not read as a match are skipped rather than failing the list.
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] == ".") {
            return true;
        }
        CddbMatch match;
        if (readMatch(lines[i], &match)) {
            matches->push_back(std::move(match));
        }
    }
    // Without the closing ".", any matches read so far are dropped.
    matches->clear();
    return fail(error, "the list of matches ends early");
}

bool parseCddbRead(const std::string& body, CddbRecord* record, std::string* error) {
    *record = CddbRecord();
    const std::vector<std::string> lines = linesOf(body);
    if (lines.empty()) {
        return fail(error, "the answer is empty");
    }
    // Only 210 opens a record; any other code fails.
    if (codeOf(lines.front()) != 210) {
        return fail(error, "the server answered " + quotedLine(lines.front()));
    }
    // Raw values, a key repeated continuing its value; escapes are decoded
    // after joining, since one may be split across lines.
    std::map<std::string, std::string> values;
    std::map<int, std::string> titles;
    bool ended = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == ".") {
            ended = true;
            break;
        }
        // Blank lines and # comments are skipped, as are lines without "=".
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        // Only the key is trimmed; the value keeps its spaces until after joining.
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = line.substr(equals + 1);
        const int index = trackIndex(key);
        if (index >= 0) {
            // TTITLE0 to TTITLE98 are kept; higher indexes are read and dropped.
            if (static_cast<size_t>(index) < kMaxTracks) {
                titles[index] += value;
            }
        } else if (key == "DTITLE" || key == "DYEAR" || key == "DGENRE") {
            // Any other key is ignored.
            values[key] += value;
        }
    }
    if (!ended) {
        *record = CddbRecord();
        return fail(error, "the record ends early");
    }

    const std::string title = trimmed(unescaped(values["DTITLE"]));
    if (!splitPair(title, &record->artist, &record->album)) {
        // xmcd: without a separator the artist and the title are the same.
        record->artist = title;
        record->album = title;
    }
    record->year = trimmed(unescaped(values["DYEAR"]));
    record->genre = trimmed(unescaped(values["DGENRE"]));
    if (!titles.empty()) {
        // Sized to the highest index plus one, so indexes never given stay empty: TTITLE0 and
        // TTITLE2 give three titles, the middle one empty.
        record->titles.resize(static_cast<size_t>(titles.rbegin()->first) + 1);
        record->trackArtists.resize(record->titles.size());
    }
    bool everyTitlePaired = false;
    for (const auto& [index, value] : titles) {
        record->titles[index] = trimmed(unescaped(value));
    }
    // True only when at least one title is non-empty and every non-empty title holds " / "; empty
    // titles count neither way.
    for (const std::string& track : record->titles) {
        if (track.empty()) {
            continue;
        }
        if (track.find(kSeparator) == std::string::npos) {
            everyTitlePaired = false;
            break;
        }
        everyTitlePaired = true;
    }
    // On such a disc, a title without a separator keeps its whole text and an empty track artist.
    if (isVariousArtists(record->artist) || everyTitlePaired) {
        for (size_t i = 0; i < record->titles.size(); ++i) {
            std::string artist;
            std::string track;
            if (splitPair(record->titles[i], &artist, &track)) {
                record->trackArtists[i] = artist;
                record->titles[i] = track;
            }
        }
    }
    return true;
}

}  // namespace tonvale::lookup
