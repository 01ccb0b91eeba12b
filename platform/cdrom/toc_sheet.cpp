// A small reader for cdrdao's .toc language: the session type, then TRACK
// blocks of flags, PREGAP, START, INDEX and the items that make up the
// track's data (FILE/AUDIOFILE, DATAFILE, SILENCE, ZERO). The disc's and the
// tracks' CD_TEXT blocks give their text in language block 0, the first one;
// the other languages and the binary items are passed over. Raw audio files
// hold big-endian samples unless the track says SWAP; a .wav file holds
// little-endian ones after its header. In a quoted string \" is a quote,
// \\ a backslash and \ with three octal digits the byte they make.
//
// Every number is checked as it is read and every size worked out from it,
// so that a sheet cannot wrap a byte count round to a small one: lengths are
// held to the 100 minutes a disc can hold, positions in a file to 64 bits.
#include "toc_sheet.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "disc_text.h"
#include "image_refusal.h"
#include "sheet_files.h"

using namespace tonvale::common;

namespace {

enum class Parsed { Ok, Bad, TooLarge };

// A whole number in decimal digits alone, into `*value`.
Parsed parseDecimal(std::string_view digits, uint64_t* value) {
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, *value);
    if (error == std::errc::result_out_of_range) {
        return Parsed::TooLarge;
    }
    return !digits.empty() && error == std::errc() && stop == end ? Parsed::Ok : Parsed::Bad;
}

constexpr uint64_t kBytesPerSampleFrame = 4;
constexpr uint64_t kFramesPerMinute = 60 * 75;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Token {
    std::string text;
    bool quoted = false;
    int line = 0;
};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool endsWithWav(const std::string& name) {
    return name.size() >= 4 && upper(name.substr(name.size() - 4)) == ".WAV";
}

class TocReader {
  public:
    TocReader(std::string path, std::string_view text)
        : path_(std::move(path)), sheet_(sheetName(path_)) {
        // A byte-order mark is no part of the first word (which may be a
        // comment or an empty line).
        if (text.starts_with(kByteOrderMark)) {
            text.remove_prefix(kByteOrderMark.size());
        }
        tokenize(text);
    }

    std::unique_ptr<ImageDisc> read() {
        disc_ = std::make_unique<ImageDisc>();
        std::string cdTextCatalog;  // the CATALOG command's comes first
        while (!atEnd()) {
            const Token& token = next();
            const std::string word = upper(token.text);
            if (word == "CD_DA" || word == "CD_ROM" || word == "CD_ROM_XA" || word == "CD_I") {
                continue;
            }
            if (word == "CATALOG") {
                text_.catalog = textOf(next());
            } else if (word == "CD_TEXT") {
                readCdText({{"TITLE", &text_.title},
                            {"PERFORMER", &text_.performer},
                            {"SONGWRITER", &text_.songwriter},
                            {"UPC_EAN", &cdTextCatalog}});
            } else if (word == "TRACK") {
                readTrack(token);
            } else {
                fail(token, "unknown command " + quoted(token.text));
            }
        }
        if (tracks_.empty()) {
            throw ImageRefusal(sheet_ + ": the sheet has no tracks");
        }
        for (const DeviceTrack& track : tracks_) {
            disc_->addTrack(track);
        }
        if (text_.catalog.empty()) {
            text_.catalog = cdTextCatalog;
        }
        disc_->setText(std::move(text_));
        return std::move(disc_);
    }

  private:
    struct Item {
        Token at;
        std::string file;                // empty: silence
        uint64_t offset = 0;             // byte offset in the file (#offset + start)
        std::optional<uint64_t> length;  // bytes; absent: to the end of the file
        bool audio = true;
    };

    [[noreturn]] void fail(const Token& at, const std::string& reason) const {
        throw ImageRefusal(sheet_ + ": line " + std::to_string(at.line) + ": " + reason);
    }

    void tokenize(std::string_view text) {
        int line = 1;
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (c == '\n') {
                ++line;
                ++i;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (text.substr(i, 2) == "//") {
                i = text.find('\n', i);
                i = i == std::string_view::npos ? text.size() : i;
            } else if (c == '"') {
                const int firstLine = line;
                std::string value;
                for (++i; i < text.size() && text[i] != '"'; ++i) {
                    if (text[i] == '\\' && isOctal(text, i + 1)) {
                        value += static_cast<char>((text[i + 1] - '0') * 64 +
                                                   (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
                        i += 3;
                        continue;
                    }
                    if (text[i] == '\\' && i + 1 < text.size()) {
                        ++i;
                    }
                    line += text[i] == '\n';
                    value += text[i];
                }
                if (i >= text.size()) {
                    fail(Token{"", true, firstLine}, "a quoted string is not closed");
                }
                ++i;
                tokens_.push_back({value, true, firstLine});
            } else if (c == '{' || c == '}') {
                tokens_.push_back({std::string(1, c), false, line});
                ++i;
            } else {
                const size_t start = i;
                while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                       text[i] != '"' && text[i] != '{' && text[i] != '}') {
                    ++i;
                }
                tokens_.push_back({std::string(text.substr(start, i - start)), false, line});
            }
        }
    }

    // Three octal digits from `at` that make a byte.
    static bool isOctal(std::string_view text, size_t at) {
        return at + 2 < text.size() && text[at] >= '0' && text[at] <= '3' && text[at + 1] >= '0' &&
               text[at + 1] <= '7' && text[at + 2] >= '0' && text[at + 2] <= '7';
    }

    bool atEnd() const { return position_ >= tokens_.size(); }
    const Token& peek() const { return tokens_[position_]; }
    const Token& next() {
        if (atEnd()) {
            throw ImageRefusal(sheet_ + ": the sheet ends too early" +
                               (tokens_.empty()
                                    ? std::string()
                                    : ", after line " + std::to_string(tokens_.back().line)));
        }
        return tokens_[position_++];
    }
    bool nextIs(const char* word) const {
        return !atEnd() && !peek().quoted && upper(peek().text) == word;
    }

    bool nextIsBrace(const char* brace) const {
        return !atEnd() && !peek().quoted && peek().text == brace;
    }

    void openBlock(const Token& owner) {
        if (!nextIsBrace("{")) {
            fail(atEnd() ? owner : peek(), owner.text + " needs a { block }");
        }
        next();
    }

    void skipBlock(const Token& owner) {
        openBlock(owner);
        for (int depth = 1; depth > 0;) {
            const Token& token = next();
            if (!token.quoted) {
                depth += token.text == "{" ? 1 : token.text == "}" ? -1 : 0;
            }
        }
    }

    // A CD_TEXT block, its first token already read: the quoted items of
    // language 0 named in `slots` go there.
    void readCdText(const std::map<std::string, std::string*>& slots) {
        const Token& owner = tokens_[position_ - 1];
        openBlock(owner);
        while (!nextIsBrace("}")) {
            const Token& entry = next();
            const std::string word = upper(entry.text);
            if (word == "LANGUAGE_MAP") {
                skipBlock(entry);
                continue;
            }
            if (word != "LANGUAGE") {
                fail(entry, "unknown CD_TEXT entry " + quoted(entry.text));
            }
            const Token& language = next();
            uint64_t block = 0;
            if (language.quoted || parseDecimal(language.text, &block) != Parsed::Ok) {
                fail(language, "LANGUAGE needs a block number, not " + quoted(language.text));
            }
            openBlock(entry);
            while (!nextIsBrace("}")) {
                const Token& item = next();
                if (nextIsBrace("{")) {
                    skipBlock(item);  // binary: genre codes, sizes and the like
                    continue;
                }
                // A missing value must not take the block's closing brace.
                if (atEnd() || nextIsBrace("}")) {
                    fail(item, "CD_TEXT item " + quoted(item.text) + " has no value");
                }
                const Token& value = next();
                const auto slot = slots.find(upper(item.text));
                if (block == 0 && value.quoted && slot != slots.end()) {
                    *slot->second = textOf(value);
                }
            }
            next();
        }
        next();
    }

    // A text value: CD-Text strings end at a NUL byte, as they do on a disc.
    static std::string textOf(const Token& token) {
        return token.text.substr(0, token.text.find('\0'));
    }

    static bool isTime(const Token& token) {
        return !token.quoted && !token.text.empty() &&
               std::all_of(token.text.begin(), token.text.end(),
                           [](unsigned char c) { return std::isdigit(c) || c == ':'; });
    }

    [[noreturn]] void failTooLarge(const Token& token) const {
        fail(token, quoted(token.text) + " is too large a number");
    }

    // mm:ss:ff in frames.
    uint64_t timeFrames(const Token& token) const {
        const std::string_view text = token.text;
        const size_t first = text.find(':');
        const size_t second = text.find(':', first + 1);
        if (second == std::string_view::npos ||
            text.find(':', second + 1) != std::string_view::npos) {
            fail(token, "bad time " + quoted(token.text));
        }
        uint64_t minutes = 0, seconds = 0, frames = 0;
        const Parsed parts[] = {parseDecimal(text.substr(0, first), &minutes),
                                parseDecimal(text.substr(first + 1, second - first - 1), &seconds),
                                parseDecimal(text.substr(second + 1), &frames)};
        if (std::find(std::begin(parts), std::end(parts), Parsed::TooLarge) != std::end(parts) ||
            minutes > (UINT64_MAX - 75 * 60) / kFramesPerMinute) {
            failTooLarge(token);
        }
        if (std::find(std::begin(parts), std::end(parts), Parsed::Bad) != std::end(parts) ||
            seconds > 59 || frames > 74) {
            fail(token, "bad time " + quoted(token.text));
        }
        return minutes * kFramesPerMinute + seconds * 75 + frames;
    }

    // A position or length: mm:ss:ff in sectors of `sectorBytes`, or a plain
    // number: samples for audio, bytes for data. In bytes, which must fit in
    // 64 bits.
    uint64_t bytesOf(const Token& token, bool audio, uint32_t sectorBytes) const {
        if (!isTime(token)) {
            fail(token, "bad length " + quoted(token.text));
        }
        const bool plain = token.text.find(':') == std::string::npos;
        uint64_t count = 0;
        if (!plain) {
            count = timeFrames(token);
        } else if (parseDecimal(token.text, &count) != Parsed::Ok) {
            failTooLarge(token);  // only digits: too many of them
        }
        const uint64_t unit = !plain ? sectorBytes : audio ? kBytesPerSampleFrame : 1;
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(count, unit, &bytes)) {
            fail(token, quoted(token.text) + " is too large: its bytes do not fit in 64 bits");
        }
        return bytes;
    }

    static uint64_t framesIn(uint64_t bytes, uint32_t sectorBytes) {
        return bytes / sectorBytes + (bytes % sectorBytes != 0);
    }

    // A length that must fit on a disc, in bytes: 100 minutes of frames of
    // `sectorBytes` at most.
    uint64_t lengthOf(const Token& token, bool audio, uint32_t sectorBytes) const {
        const uint64_t bytes = bytesOf(token, audio, sectorBytes);
        if (framesIn(bytes, sectorBytes) > kMaxImageFrames) {
            fail(token, quoted(token.text) + " is longer than the 100 minutes a disc holds");
        }
        return bytes;
    }

    // A stretch of the disc in whole frames (samples of a partial frame left out).
    uint32_t framesOf(const Token& token) const {
        return static_cast<uint32_t>(lengthOf(token, true, kBytesPerCdFrame) / kBytesPerCdFrame);
    }

    static std::optional<uint32_t> sectorBytesOfMode(const std::string& mode) {
        static const std::map<std::string, uint32_t> kModes = {
            {"AUDIO", 2352},       {"MODE0", 2336},          {"MODE1", 2048},
            {"MODE1_RAW", 2352},   {"MODE2", 2336},          {"MODE2_FORM1", 2048},
            {"MODE2_FORM2", 2324}, {"MODE2_FORM_MIX", 2336}, {"MODE2_RAW", 2352}};
        const auto it = kModes.find(mode);
        return it == kModes.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    }

    void readTrack(const Token& trackToken) {
        const Token& modeToken = next();
        const std::string mode = upper(modeToken.text);
        const std::optional<uint32_t> sector = sectorBytesOfMode(mode);
        if (!sector) {
            fail(modeToken, "track mode " + quoted(modeToken.text) + " is not supported");
        }
        if (tracks_.size() == 99) {
            fail(trackToken, "more than 99 tracks");
        }
        if (nextIs("RW") || nextIs("RW_RAW")) {
            next();
        }
        const bool audio = mode == "AUDIO";
        DeviceTrack track;
        track.number = static_cast<uint8_t>(tracks_.size() + 1);
        track.control = audio ? 0 : 0x04;
        const uint32_t trackStart = disc_->frames();
        TrackText text;
        std::string cdTextIsrc;  // the ISRC command's comes first
        // START with a time counts from the track's start; without one (and
        // after PREGAP) it is where the next item begins.
        std::optional<uint32_t> startOffset;
        std::optional<size_t> startItem;
        bool swap = false;
        std::vector<Item> items;
        while (!atEnd() && !nextIs("TRACK")) {
            const Token& token = next();
            const std::string word = upper(token.text);
            if (word == "COPY") {
                track.control |= 0x02;
            } else if (word == "NO") {
                const std::string what = upper(next().text);
                if (what == "COPY") {
                    track.control &= ~0x02;
                } else if (what == "PRE_EMPHASIS") {
                    track.control &= ~0x01;
                } else {
                    fail(token, "unknown flag NO " + what);
                }
            } else if (word == "PRE_EMPHASIS") {
                track.control |= 0x01;
            } else if (word == "TWO_CHANNEL_AUDIO" || word == "FOUR_CHANNEL_AUDIO") {
                continue;
            } else if (word == "ISRC") {
                text.isrc = textOf(next());
            } else if (word == "CD_TEXT") {
                readCdText({{"TITLE", &text.title},
                            {"PERFORMER", &text.performer},
                            {"SONGWRITER", &text.songwriter},
                            {"ISRC", &cdTextIsrc}});
            } else if (word == "SWAP") {
                swap = true;
            } else if (word == "PREGAP") {
                // Frames of the track's own sector size: the item's bytes are
                // divided by it as it is laid out.
                const uint32_t frames = framesOf(next());
                items.push_back({token, "", 0, uint64_t{frames} * *sector, audio});
                startItem = items.size();
            } else if (word == "START") {
                if (!atEnd() && isTime(peek())) {
                    startOffset = framesOf(next());
                } else {
                    startItem = items.size();
                }
            } else if (word == "INDEX") {
                next();
            } else if (word == "SILENCE" || word == "ZERO") {
                // ZERO may name a data mode and a sub-channel mode; the length
                // is in the track's own sectors whatever they say.
                if (word == "ZERO" && !atEnd() && !peek().quoted &&
                    sectorBytesOfMode(upper(peek().text))) {
                    next();
                }
                if (word == "ZERO" && (nextIs("RW") || nextIs("RW_RAW"))) {
                    next();
                }
                const uint64_t bytes = lengthOf(next(), audio, *sector);
                items.push_back({token, "", 0, bytes, audio});
            } else if (word == "FILE" || word == "AUDIOFILE" || word == "DATAFILE") {
                items.push_back(
                    fileItem(token, word == "DATAFILE" ? false : audio, *sector, &swap));
            } else {
                fail(token, "unknown command " + quoted(token.text));
            }
        }
        for (size_t i = 0; i < items.size(); ++i) {
            if (startItem == i) {
                startOffset = disc_->frames() - trackStart;
            }
            layOutItem(items[i], *sector, swap, static_cast<int>(track.number));
        }
        if (startItem == items.size()) {
            startOffset = disc_->frames() - trackStart;
        }
        const uint32_t length = disc_->frames() - trackStart;
        if (length == 0) {
            fail(trackToken, "track " + std::to_string(track.number) + " holds no data");
        }
        // A track must keep at least one frame after its start.
        if (startOffset.value_or(0) >= length) {
            fail(trackToken, "START lies at or beyond the end of the track");
        }
        track.start = trackStart + startOffset.value_or(0);
        tracks_.push_back(track);
        if (text.isrc.empty()) {
            text.isrc = cdTextIsrc;
        }
        text_.tracks.push_back(std::move(text));
    }

    Item fileItem(const Token& at, bool audio, uint32_t sector, bool* swap) {
        const Token& name = next();
        if (!name.quoted) {
            fail(name, "the file name must be quoted");
        }
        if (name.text.find('\0') != std::string::npos) {
            fail(name, "the file name holds a NUL byte");
        }
        Item item{at, name.text, 0, std::nullopt, audio};
        if (nextIs("SWAP")) {
            next();
            *swap = true;
        }
        if (!atEnd() && peek().text.starts_with("#")) {
            const Token& offset = next();
            const std::string_view digits = std::string_view(offset.text).substr(1);
            if (!std::all_of(digits.begin(), digits.end(),
                             [](unsigned char c) { return std::isdigit(c); })) {
                fail(offset, "bad byte offset " + quoted(offset.text));
            }
            switch (parseDecimal(digits, &item.offset)) {
                case Parsed::Ok:
                    break;
                case Parsed::TooLarge:
                    failTooLarge(offset);
                case Parsed::Bad:
                    fail(offset, "bad byte offset " + quoted(offset.text));
            }
        }
        // The start: a position in the file, which may lie past what a disc
        // holds, but not past what 64 bits count.
        if (audio && !atEnd() && isTime(peek())) {
            const Token& start = next();
            if (__builtin_add_overflow(item.offset, bytesOf(start, true, kBytesPerCdFrame),
                                       &item.offset)) {
                fail(start, "the start " + quoted(start.text) +
                                " and the byte offset add up to more than 64 bits count");
            }
        }
        if (!atEnd() && isTime(peek())) {
            item.length = lengthOf(next(), audio, sector);
        }
        return item;
    }

    // Refuses an item of `frames` that would run the disc past 100 minutes.
    void makeRoom(const Item& item, uint64_t frames) const {
        if (frames > kMaxImageFrames - disc_->frames()) {
            fail(item.at, "the disc runs past the 100 minutes it can hold");
        }
    }

    void layOutItem(const Item& item, uint32_t sector, bool swap, int trackNumber) {
        if (item.file.empty()) {
            const uint64_t frames = framesIn(*item.length, sector);
            makeRoom(item, frames);
            disc_->appendSilence(static_cast<uint32_t>(frames));
            return;
        }
        std::string note;
        const std::optional<std::string> found = resolveSheetFile(path_, item.file, &note);
        if (!note.empty()) {
            disc_->addNote(note);
        }
        if (!found) {
            throw ImageRefusal(sheet_ + ": track " + std::to_string(trackNumber) + "'s file " +
                               quoted(item.file) + " is missing");
        }
        try {
            uint64_t start = item.offset;
            uint64_t available = UINT64_MAX;
            bool bigEndian = item.audio && !swap;
            if (item.audio && endsWithWav(item.file)) {
                const WaveData wave = findWaveData(*found);
                if (item.offset > wave.length) {
                    fail(item.at, quoted(item.file) + " is shorter than the sheet says: " +
                                      std::to_string(wave.length) +
                                      " bytes of audio, the track is to start at byte " +
                                      std::to_string(item.offset));
                }
                start += wave.offset;
                available = wave.length - item.offset;
                bigEndian = swap;
            }
            AudioFile* file = disc_->keep(openRawFile(*found, start, bigEndian, available));
            const uint64_t bytes = item.length.value_or(file->size());
            if (bytes > file->size()) {
                fail(item.at, quoted(item.file) +
                                  " is shorter than the sheet says: " + std::to_string(bytes) +
                                  " bytes wanted from byte " + std::to_string(item.offset) + ", " +
                                  std::to_string(file->size()) + " there");
            }
            makeRoom(item, framesIn(bytes, sector));
            disc_->appendFile(file, 0, bytes, sector);
        } catch (const ImageRefusal& refusal) {
            const std::string reason = refusal.what();
            throw ImageRefusal(reason.starts_with(sheet_ + ": ") ? reason : sheet_ + ": " + reason);
        }
    }

    std::string path_;
    std::string sheet_;
    std::vector<Token> tokens_;
    size_t position_ = 0;
    std::unique_ptr<ImageDisc> disc_;
    std::vector<DeviceTrack> tracks_;
    DiscText text_;
};

}  // namespace

std::unique_ptr<ImageDisc> readTocSheet(const std::string& path) {
    return refuseAnyFault(sheetName(path),
                          [&] { return TocReader(path, readSheetText(path)).read(); });
}
