// A cue sheet is read in two passes. Our own pass goes over the text line by
// line: it puts the keywords in the upper case libcue insists on, refuses
// unknown commands with their line number, and notes what libcue does not
// report: the type word of each FILE, the FILE each INDEX lies in (a track's
// INDEX 00 may sit at the end of the previous file), the TRACK numbers, and
// PREGAP apart from the INDEX 00 gap (libcue sums the two). libcue then
// parses the normalised text for track modes, flags and POSTGAP, and for
// the disc's text: titles, performers, songwriters, REM DATE and GENRE,
// ISRC codes.
//
// Text values are put in the one form libcue reads whole: libcue takes an
// unquoted value only up to its first space, and a backslash before the
// closing quote swallows the quote. So our pass reads the value as the sheet
// writes it (quoted, where \" is a quote and \\ a backslash, or the rest
// of the line) and hands libcue `KEYWORD "value"` with each quote as \",
// which libcue keeps as written and we undo; an ISRC goes unquoted, the only
// way libcue reads one. libcue has no call for the CATALOG, nor room for a
// value that ends in a backslash or an ISRC of more than one word: those come
// from our pass.
#include "cue_sheet.h"

#include <dlfcn.h>
#include <libcue.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "disc_text.h"
#include "image_refusal.h"
#include "sheet_files.h"

using namespace tonvale::common;

namespace {

constexpr long kFramesPerSecond = 75;

struct CueFile {
    std::string name;
    std::string type;
    int line = 0;
};

// Where an INDEX lies: a frame of a FILE.
struct CueMark {
    int file = -1;
    long frame = -1;
    int line = 0;
};

struct CueTrack {
    int number = 0;
    int line = 0;
    int file = -1;  // the FILE the TRACK line is in
    long pregapFrames = 0;
    CueMark index0;
    CueMark index1;
};

struct CueScan {
    std::string normalised;
    std::vector<CueFile> files;
    std::vector<CueTrack> tracks;
    DiscText text;  // as our pass reads it; tracks in step with `tracks`
};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Words of a line; a quoted word keeps its spaces and loses its quotes.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) {
            return result;
        }
        if (line[at] == '"') {
            const size_t end = line.find('"', at + 1);
            result.push_back(line.substr(at + 1, end == std::string::npos ? end : end - at - 1));
            at = end == std::string::npos ? line.size() : end + 1;
        } else {
            const size_t end = line.find_first_of(" \t", at);
            result.push_back(line.substr(at, end == std::string::npos ? end : end - at));
            at = end == std::string::npos ? line.size() : end;
        }
    }
}

// The value of a text line after its keyword, from `at`: a quoted string
// (\" a quote, \\ a backslash; an unclosed one runs to the end of the
// line) or the rest of the line.
std::string textValue(const std::string& line, size_t at) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) {
        return "";
    }
    if (line[at] != '"') {
        return line.substr(at, line.find_last_not_of(" \t") + 1 - at);
    }
    std::string value;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size() &&
            (line[at + 1] == '"' || line[at + 1] == '\\')) {
            ++at;
        }
        value += line[at];
    }
    return value;
}

// Whether libcue takes `value` as an ISRC: it does only unquoted, one word.
bool isWord(const std::string& value) {
    return !value.empty() && value.find_first_of(" \t\"") == std::string::npos;
}

// `value` quoted for libcue: each quote as \", trailing backslashes left out.
std::string forLibcue(const std::string& value) {
    std::string text = "\"";
    const size_t end = value.find_last_not_of('\\');
    for (size_t i = 0; end != std::string::npos && i <= end; ++i) {
        text += value[i] == '"' ? "\\\"" : std::string(1, value[i]);
    }
    return text + "\"";
}

class CueScanner {
  public:
    explicit CueScanner(std::string sheet, bool allowMp3 = false)
        : sheet_(std::move(sheet)), allowMp3_(allowMp3) {}

    CueScan scan(std::string text) {
        if (text.starts_with("\xEF\xBB\xBF")) {
            text.erase(0, 3);
        }
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            ++lineNumber_;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            result_.normalised += normaliseLine(line) + "\n";
        }
        if (result_.tracks.empty()) {
            throw ImageRefusal(sheet_ + ": the sheet has no tracks");
        }
        for (const CueTrack& track : result_.tracks) {
            if (track.index1.file < 0) {
                fail(track.line, "track " + std::to_string(track.number) + " has no INDEX 01");
            }
        }
        return std::move(result_);
    }

  private:
    [[noreturn]] void fail(int line, const std::string& reason) const {
        throw ImageRefusal(sheet_ + ": line " + std::to_string(line) + ": " + reason);
    }

    std::string normaliseLine(const std::string& line) {
        const std::vector<std::string> w = words(line);
        if (w.empty()) {
            return "";
        }
        const std::string keyword = upper(w[0]);
        const size_t afterKeyword = line.find_first_not_of(" \t") + w[0].size();
        if (std::optional<std::string> textLine = disctextLine(keyword, w, line)) {
            return *textLine;
        }
        // The other lines of text libcue is not asked about: it gets none
        // of them, as an unclosed quote in one would run on into the next
        // lines and fail its parse. The genre is asked for, in its one form.
        static const std::set<std::string> kIgnored = {
            "REM",        "CATALOG",   "CDTEXTFILE", "TITLE",     "PERFORMER",
            "SONGWRITER", "COMPOSER",  "ARRANGER",   "MESSAGE",   "DISC_ID",
            "TOC_INFO1",  "TOC_INFO2", "UPC_EAN",    "SIZE_INFO", "ISRC"};
        if (kIgnored.count(keyword) != 0) {
            return "";
        }
        if (keyword == "GENRE") {
            return keyword + " " + forLibcue(textValue(line, afterKeyword));
        }
        if (keyword == "FILE") {
            return fileLine(w);
        }
        if (keyword == "TRACK") {
            return trackLine(w);
        }
        if (keyword == "INDEX") {
            return indexLine(w);
        }
        if (keyword == "PREGAP" || keyword == "POSTGAP") {
            CueTrack& track = currentTrack(keyword);
            const long frames = time(w, 1);
            if (keyword == "PREGAP") {
                track.pregapFrames = frames;
            }
            return keyword + " " + w[1];
        }
        if (keyword == "FLAGS") {
            currentTrack(keyword);
            // libcue gets the flags it knows and no other word: a word that
            // is one of its keywords ("REM") fails its parse and leaks the
            // disc it was building.
            static const std::set<std::string> kFlags = {"DCP", "4CH", "PRE", "SCMS", "DATA"};
            std::string normal;
            for (size_t i = 1; i < w.size(); ++i) {
                if (kFlags.count(upper(w[i])) != 0) {
                    normal += ' ' + upper(w[i]);
                }
            }
            return normal.empty() ? "" : keyword + normal;
        }
        fail(lineNumber_, "unknown command " + quoted(w[0]));
    }

    // A line of disc text that we keep, in libcue's form, its value noted in
    // `result_.text`; nothing for any other line.
    std::optional<std::string> disctextLine(const std::string& keyword,
                                            const std::vector<std::string>& w,
                                            const std::string& line) {
        if (keyword == "DATE") {
            return std::nullopt;  // only as REM DATE
        }
        std::string normal = keyword;
        std::string field = keyword;
        size_t at = line.find_first_not_of(" \t") + w[0].size();
        if (keyword == "REM") {
            if (w.size() < 2 || (upper(w[1]) != "DATE" && upper(w[1]) != "GENRE")) {
                return std::nullopt;
            }
            field = upper(w[1]);
            normal += " " + field;
            at = line.find(w[1], at) + w[1].size();
        }
        const bool inTrack = !result_.tracks.empty();
        TrackText* track = inTrack ? &result_.text.tracks.back() : nullptr;
        DiscText& disc = result_.text;
        std::string* slot = nullptr;
        if (field == "TITLE") {
            slot = inTrack ? &track->title : &disc.title;
        } else if (field == "PERFORMER") {
            slot = inTrack ? &track->performer : &disc.performer;
        } else if (field == "SONGWRITER") {
            slot = inTrack ? &track->songwriter : &disc.songwriter;
        } else if (field == "ISRC" && inTrack) {
            slot = &track->isrc;
        } else if (field == "CATALOG" && !inTrack) {
            slot = &disc.catalog;
        } else if ((field == "DATE" || field == "GENRE") && !inTrack) {
            slot = field == "DATE" ? &disc.date : &disc.genre;
        } else {
            return std::nullopt;
        }
        *slot = textValue(line, at);
        if (field == "ISRC") {
            return isWord(*slot) ? normal + " " + *slot : "";
        }
        return normal + " " + forLibcue(*slot);
    }

    std::string fileLine(const std::vector<std::string>& w) {
        if (w.size() < 3) {
            fail(lineNumber_, "FILE needs a name and a type");
        }
        std::string name = w[1];
        for (size_t i = 2; i + 1 < w.size(); ++i) {
            name += " " + w[i];  // an unquoted name with spaces
        }
        const std::string type = upper(w.back());
        if (type == "MP3" && !allowMp3_) {
            fail(lineNumber_, "MP3 files are not supported");
        }
        if (type != "BINARY" && type != "MOTOROLA" && type != "WAVE" && type != "AIFF" &&
            type != "FLAC" && type != "MP3") {
            fail(lineNumber_, "unknown file type " + quoted(w.back()));
        }
        if (name.find('"') != std::string::npos) {
            fail(lineNumber_, "a file name with a quote in it");
        }
        result_.files.push_back({name, type, lineNumber_});
        return "FILE \"" + name + "\" " + type;
    }

    std::string trackLine(const std::vector<std::string>& w) {
        if (result_.files.empty()) {
            fail(lineNumber_, "TRACK before any FILE");
        }
        if (w.size() != 3) {
            fail(lineNumber_, "TRACK needs a number and a mode");
        }
        const int number = integer(w[1], 1, 99);
        if (!result_.tracks.empty() && number != result_.tracks.back().number + 1) {
            fail(lineNumber_, "track " + w[1] + " does not follow track " +
                                  std::to_string(result_.tracks.back().number));
        }
        static const std::set<std::string> kModes = {"AUDIO",      "MODE1/2048", "MODE1/2352",
                                                     "MODE2/2048", "MODE2/2336", "MODE2/2352"};
        const std::string mode = upper(w[2]);
        if (kModes.count(mode) == 0) {
            fail(lineNumber_, "track mode " + quoted(w[2]) + " is not supported");
        }
        CueTrack track;
        track.number = number;
        track.line = lineNumber_;
        track.file = static_cast<int>(result_.files.size()) - 1;
        result_.tracks.push_back(track);
        result_.text.tracks.emplace_back();
        return "TRACK " + w[1] + " " + mode;
    }

    std::string indexLine(const std::vector<std::string>& w) {
        CueTrack& track = currentTrack("INDEX");
        if (w.size() != 3) {
            fail(lineNumber_, "INDEX needs a number and a time");
        }
        const int number = integer(w[1], 0, 99);
        const CueMark mark{static_cast<int>(result_.files.size()) - 1, time(w, 2), lineNumber_};
        if (number == 0) {
            if (track.index1.file >= 0 || track.index0.file >= 0) {
                fail(lineNumber_, "INDEX 00 must come first in its track");
            }
            track.index0 = mark;
        } else if (number == 1) {
            if (track.index1.file >= 0) {
                fail(lineNumber_, "a second INDEX 01");
            }
            track.index1 = mark;
        }
        return "INDEX " + w[1] + " " + w[2];
    }

    CueTrack& currentTrack(const std::string& keyword) {
        if (result_.tracks.empty()) {
            fail(lineNumber_, keyword + " outside a track");
        }
        return result_.tracks.back();
    }

    int integer(const std::string& word, int low, int high) const {
        if (word.empty() || word.size() > 2 ||
            !std::all_of(word.begin(), word.end(),
                         [](unsigned char c) { return std::isdigit(c); })) {
            fail(lineNumber_, "bad number " + quoted(word));
        }
        int value = 0;
        std::from_chars(word.data(), word.data() + word.size(), value);  // two digits at most
        if (value < low || value > high) {
            fail(lineNumber_, "number " + quoted(word) + " out of range");
        }
        return value;
    }

    // mm:ss:ff in frames.
    long time(const std::vector<std::string>& w, size_t at) const {
        if (w.size() <= at) {
            fail(lineNumber_, "a time is missing");
        }
        int minutes = 0, seconds = 0, frames = 0;
        char end = 0;
        if (std::sscanf(w[at].c_str(), "%3d:%2d:%2d%c", &minutes, &seconds, &frames, &end) != 3 ||
            minutes < 0 || seconds < 0 || seconds > 59 || frames < 0 || frames >= 75) {
            fail(lineNumber_, "bad time " + quoted(w[at]));
        }
        return (minutes * 60L + seconds) * kFramesPerSecond + frames;
    }

    std::string sheet_;
    bool allowMp3_;
    CueScan result_;
    int lineNumber_ = 0;
};

struct LibcueTrack {
    TrackMode mode = MODE_AUDIO;
    bool copyPermitted = false;
    bool preEmphasis = false;
    long postgapFrames = 0;
};

// A text value as libcue read it, its \" back to a quote; ours where libcue
// had no room for it (a trailing backslash).
std::string libcueText(const char* value, const std::string& ours) {
    if (value == nullptr) {
        return "";
    }
    if (ours.ends_with('\\')) {
        return ours;
    }
    std::string text;
    for (const char* c = value; *c != '\0'; ++c) {
        if (!(c[0] == '\\' && c[1] == '"')) {
            text += *c;
        }
    }
    return text;
}

// libcdio exports a cdtext_get of its own, with other arguments, and it is
// the one a plain call binds to; libcue's is looked up in libcue itself.
// Should that fail, the text is the one our pass read.
using CdtextGet = const char* (*)(enum Pti, const Cdtext*);

CdtextGet libcueCdtextGet() {
    static const CdtextGet get = []() -> CdtextGet {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&cd_get_cdtext), &info) == 0 ||
            info.dli_fname == nullptr) {
            return nullptr;
        }
        void* libcue = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        void* found = libcue == nullptr ? nullptr : dlsym(libcue, "cdtext_get");
        // Only the one that lies in the same library as cd_get_cdtext.
        Dl_info foundInfo{};
        if (found == nullptr || dladdr(found, &foundInfo) == 0 ||
            foundInfo.dli_fbase != info.dli_fbase) {
            return nullptr;
        }
        return reinterpret_cast<CdtextGet>(found);
    }();
    return get;
}

DiscText textFromLibcue(const Cd* cd, const DiscText& ours) {
    const CdtextGet cdtextGet = libcueCdtextGet();
    if (cdtextGet == nullptr) {
        return ours;
    }
    DiscText text;
    text.catalog = ours.catalog;
    const Cdtext* album = cd_get_cdtext(cd);
    text.title = libcueText(cdtextGet(PTI_TITLE, album), ours.title);
    text.performer = libcueText(cdtextGet(PTI_PERFORMER, album), ours.performer);
    text.songwriter = libcueText(cdtextGet(PTI_SONGWRITER, album), ours.songwriter);
    text.genre = libcueText(cdtextGet(PTI_GENRE, album), ours.genre);
    text.date = libcueText(rem_get(REM_DATE, cd_get_rem(cd)), ours.date);
    for (size_t i = 0; i < ours.tracks.size(); ++i) {
        const Track* track = cd_get_track(cd, static_cast<int>(i + 1));
        const Cdtext* cdtext = track_get_cdtext(track);
        const TrackText& our = ours.tracks[i];
        text.tracks.push_back(
            {libcueText(cdtextGet(PTI_TITLE, cdtext), our.title),
             libcueText(cdtextGet(PTI_PERFORMER, cdtext), our.performer),
             libcueText(cdtextGet(PTI_SONGWRITER, cdtext), our.songwriter),
             isWord(our.isrc) ? libcueText(track_get_isrc(track), our.isrc) : our.isrc});
    }
    return text;
}

// libcue's parser keeps its state in globals, so one parse at a time.
std::vector<LibcueTrack> parseWithLibcue(const std::string& sheet, const std::string& text,
                                         size_t trackCount, const DiscText& ourText,
                                         DiscText* discText) {
    static std::mutex libcueMutex;
    std::lock_guard lock(libcueMutex);
    Cd* cd = cue_parse_string(text.c_str());
    if (cd == nullptr || cd_get_ntrack(cd) != static_cast<int>(trackCount)) {
        if (cd != nullptr) {
            cd_delete(cd);
        }
        throw ImageRefusal(sheet + ": the cue sheet cannot be parsed");
    }
    std::vector<LibcueTrack> tracks(trackCount);
    for (size_t i = 0; i < trackCount; ++i) {
        const Track* track = cd_get_track(cd, static_cast<int>(i + 1));
        tracks[i].mode = track_get_mode(track);
        tracks[i].copyPermitted = track_is_set_flag(track, FLAG_COPY_PERMITTED) != 0;
        tracks[i].preEmphasis = track_is_set_flag(track, FLAG_PRE_EMPHASIS) != 0;
        tracks[i].postgapFrames = std::max(0L, track_get_zero_post(track));
    }
    *discText = textFromLibcue(cd, ourText);
    cd_delete(cd);
    return tracks;
}

uint32_t sectorBytes(TrackMode mode) {
    switch (mode) {
        case MODE_MODE1:
        case MODE_MODE2_FORM1:
            return 2048;
        case MODE_MODE2:
            return 2336;
        case MODE_MODE2_FORM2:
            return 2324;
        case MODE_MODE2_FORM_MIX:
            return 2332;
        default:
            return kBytesPerCdFrame;
    }
}

// The track whose TRACK line or an INDEX lies in file `file`, for messages.
std::string fileOwner(const CueScan& scan, int file) {
    for (const CueTrack& track : scan.tracks) {
        if (track.file == file || track.index0.file == file || track.index1.file == file) {
            return "track " + std::to_string(track.number) + "'s file ";
        }
    }
    return "line " + std::to_string(scan.files[file].line) + ": file ";
}

AudioFile* openCueFile(const std::string& path, const CueScan& scan, int file, ImageDisc& disc) {
    const std::string sheet = sheetName(path);
    const CueFile& entry = scan.files[file];
    std::string note;
    const std::optional<std::string> found = resolveSheetFile(path, entry.name, &note);
    if (!found) {
        throw ImageRefusal(sheet + ": " + fileOwner(scan, file) + quoted(entry.name) +
                           " is missing");
    }
    if (!note.empty()) {
        disc.addNote(note);
    }
    try {
        if (entry.type == "BINARY" || entry.type == "MOTOROLA") {
            return disc.keep(openRawFile(*found, 0, entry.type == "MOTOROLA"));
        }
        return disc.keep(openDecodedFile(*found));
    } catch (const ImageRefusal& refusal) {
        throw ImageRefusal(sheet + ": " + refusal.what());
    }
}

// Lays the files out one after the other. The frames between two INDEX
// marks belong to the track of the earlier one; a track's PREGAP silence goes
// before its first mark, and the POSTGAP silence of the track before it too.
void layOut(const std::string& path, const CueScan& scan, const std::vector<LibcueTrack>& modes,
            ImageDisc& disc) {
    const std::string sheet = sheetName(path);
    struct Mark {
        size_t track;
        bool first;
        bool index1;
        CueMark at;
    };
    std::vector<DeviceTrack> tracks(scan.tracks.size());
    int owner = -1;
    uint32_t ownerSector = kBytesPerCdFrame;
    for (int f = 0; f < static_cast<int>(scan.files.size()); ++f) {
        AudioFile* file = openCueFile(path, scan, f, disc);
        std::vector<Mark> marks;
        for (size_t t = 0; t < scan.tracks.size(); ++t) {
            const CueTrack& track = scan.tracks[t];
            const bool hasGap = track.index0.file >= 0;
            if (hasGap && track.index0.file == f) {
                marks.push_back({t, true, false, track.index0});
            }
            if (track.index1.file == f) {
                marks.push_back({t, !hasGap, true, track.index1});
            }
        }
        uint64_t cursorByte = 0;
        long cursorFrame = 0;
        for (const Mark& mark : marks) {
            if (mark.at.frame < cursorFrame) {
                throw ImageRefusal(sheet + ": line " + std::to_string(mark.at.line) +
                                   ": INDEX goes back in time");
            }
            const uint64_t markByte =
                cursorByte + uint64_t(mark.at.frame - cursorFrame) * ownerSector;
            if (markByte > file->size()) {
                throw ImageRefusal(sheet + ": line " + std::to_string(mark.at.line) +
                                   ": the INDEX lies beyond the end of " +
                                   quoted(scan.files[f].name));
            }
            disc.appendFile(file, cursorByte, markByte - cursorByte, ownerSector);
            cursorByte = markByte;
            cursorFrame = mark.at.frame;
            if (mark.first) {
                if (owner >= 0) {
                    disc.appendSilence(static_cast<uint32_t>(modes[owner].postgapFrames));
                }
                disc.appendSilence(static_cast<uint32_t>(scan.tracks[mark.track].pregapFrames));
                owner = static_cast<int>(mark.track);
                ownerSector = sectorBytes(modes[owner].mode);
            }
            if (mark.index1) {
                tracks[mark.track].start = disc.frames();
            }
        }
        const uint64_t rest = file->size() - cursorByte;
        disc.appendFile(file, cursorByte, rest, ownerSector);
        // Raw sectors come whole from any writer: a part of one is a file cut
        // short or joined wrongly, worth a word before its tail is padded.
        if (const CueFile& entry = scan.files[f];
            (entry.type == "BINARY" || entry.type == "MOTOROLA") && rest % ownerSector != 0) {
            disc.addNote(sheet + ": " + quoted(entry.name) + " ends " +
                         std::to_string(rest % ownerSector) + " bytes into a " +
                         std::to_string(ownerSector) +
                         "-byte sector, which is padded with silence");
        }
    }
    if (owner >= 0) {
        disc.appendSilence(static_cast<uint32_t>(modes[owner].postgapFrames));
    }
    for (size_t t = 0; t < tracks.size(); ++t) {
        tracks[t].number = static_cast<uint8_t>(scan.tracks[t].number);
        tracks[t].control = static_cast<uint8_t>((modes[t].mode != MODE_AUDIO ? 0x04 : 0) |
                                                 (modes[t].copyPermitted ? 0x02 : 0) |
                                                 (modes[t].preEmphasis ? 0x01 : 0));
        disc.addTrack(tracks[t]);
    }
}

}  // namespace

std::unique_ptr<ImageDisc> readCueSheet(const std::string& path) {
    const std::string sheet = sheetName(path);
    return refuseAnyFault(sheet, [&] {
        const CueScan scan = CueScanner(sheet).scan(readSheetText(path));
        DiscText text;
        const std::vector<LibcueTrack> modes =
            parseWithLibcue(sheet, scan.normalised, scan.tracks.size(), scan.text, &text);
        auto disc = std::make_unique<ImageDisc>();
        layOut(path, scan, modes, *disc);
        disc->setText(std::move(text));
        return disc;
    });
}

std::vector<CueSheetTrack> listCueSheet(const std::string& path) {
    const std::string sheet = sheetName(path);
    return refuseAnyFault(sheet, [&] {
        const CueScan scan = CueScanner(sheet, true).scan(readSheetText(path));
        DiscText text;
        parseWithLibcue(sheet, scan.normalised, scan.tracks.size(), scan.text, &text);
        std::vector<CueSheetTrack> tracks;
        for (size_t t = 0; t < scan.tracks.size(); ++t) {
            const CueTrack& track = scan.tracks[t];
            const CueFile& file = scan.files[track.index1.file];
            tracks.push_back({track.number, t < text.tracks.size() ? text.tracks[t].title : "",
                              file.name, file.type, track.index1.frame});
        }
        return tracks;
    });
}
