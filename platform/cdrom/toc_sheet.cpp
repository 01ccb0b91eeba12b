// A small reader for cdrdao's .toc language: the session type, then TRACK
// blocks of flags, PREGAP, START, INDEX and the items that make up the
// track's data (FILE/AUDIOFILE, DATAFILE, SILENCE, ZERO). The disc's and the
// tracks' CD_TEXT blocks give their text in language block 0, the first one;
// the other languages and the binary items are passed over. Raw audio files
// hold big-endian samples unless the track says SWAP; a .wav file holds
// little-endian ones after its header. In a quoted string \" is a quote,
// \\ a backslash and \ with three octal digits the byte they make.
#include "toc_sheet.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include "disc_text.h"
#include "image_refusal.h"
#include "sheet_files.h"

namespace {

constexpr uint64_t kBytesPerSampleFrame = 4;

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
    TocReader(std::string path, const std::string& text)
        : path_(std::move(path)), sheet_(sheetName(path_)) {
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
                text_.catalog = next().text;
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

    void tokenize(const std::string& text) {
        int line = 1;
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (c == '\n') {
                ++line;
                ++i;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (text.compare(i, 2, "//") == 0) {
                i = text.find('\n', i);
                i = i == std::string::npos ? text.size() : i;
            } else if (c == '"') {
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
                ++i;
                tokens_.push_back({value, true, line});
            } else if (c == '{' || c == '}') {
                tokens_.push_back({std::string(1, c), false, line});
                ++i;
            } else {
                const size_t start = i;
                while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                       text[i] != '"' && text[i] != '{' && text[i] != '}') {
                    ++i;
                }
                tokens_.push_back({text.substr(start, i - start), false, line});
            }
        }
        if (!text.empty() && text.starts_with("\xEF\xBB\xBF") && !tokens_.empty()) {
            tokens_.front().text.erase(0, 3);
        }
    }

    // Three octal digits from `at` that make a byte.
    static bool isOctal(const std::string& text, size_t at) {
        return at + 2 < text.size() && text[at] >= '0' && text[at] <= '3' && text[at + 1] >= '0' &&
               text[at + 1] <= '7' && text[at + 2] >= '0' && text[at + 2] <= '7';
    }

    bool atEnd() const { return position_ >= tokens_.size(); }
    const Token& peek() const { return tokens_[position_]; }
    const Token& next() {
        if (atEnd()) {
            throw ImageRefusal(sheet_ + ": the sheet ends too early");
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
            const bool first = next().text == "0";
            openBlock(entry);
            while (!nextIsBrace("}")) {
                const Token& item = next();
                if (nextIsBrace("{")) {
                    skipBlock(item);  // binary: genre codes, sizes and the like
                    continue;
                }
                const Token& value = next();
                const auto slot = slots.find(upper(item.text));
                if (first && value.quoted && slot != slots.end()) {
                    *slot->second = value.text;
                }
            }
            next();
        }
        next();
    }

    static bool isTime(const Token& token) {
        return !token.quoted && !token.text.empty() &&
               std::all_of(token.text.begin(), token.text.end(),
                           [](unsigned char c) { return std::isdigit(c) || c == ':'; });
    }

    // mm:ss:ff in sectors of `sectorBytes`, or a plain number: samples for
    // audio, bytes for data. In bytes.
    uint64_t bytesOf(const Token& token, bool audio, uint32_t sectorBytes) const {
        if (!isTime(token)) {
            fail(token, "bad length " + quoted(token.text));
        }
        unsigned minutes = 0, seconds = 0, frames = 0;
        char end = 0;
        if (token.text.find(':') == std::string::npos) {
            const uint64_t count = std::stoull(token.text);
            return audio ? count * kBytesPerSampleFrame : count;
        }
        if (std::sscanf(token.text.c_str(), "%u:%u:%u%c", &minutes, &seconds, &frames, &end) != 3 ||
            seconds > 59 || frames > 74) {
            fail(token, "bad time " + quoted(token.text));
        }
        return ((uint64_t{minutes} * 60 + seconds) * 75 + frames) * sectorBytes;
    }

    uint32_t framesOf(const Token& token, uint32_t sectorBytes) const {
        return static_cast<uint32_t>(bytesOf(token, true, sectorBytes) / sectorBytes);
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
                text.isrc = next().text;
            } else if (word == "CD_TEXT") {
                readCdText({{"TITLE", &text.title},
                            {"PERFORMER", &text.performer},
                            {"SONGWRITER", &text.songwriter},
                            {"ISRC", &cdTextIsrc}});
            } else if (word == "SWAP") {
                swap = true;
            } else if (word == "PREGAP") {
                const uint32_t frames = framesOf(next(), kBytesPerCdFrame);
                items.push_back({token, "", 0, uint64_t{frames} * kBytesPerCdFrame, audio});
                startItem = items.size();
            } else if (word == "START") {
                if (!atEnd() && isTime(peek())) {
                    startOffset = framesOf(next(), kBytesPerCdFrame);
                } else {
                    startItem = items.size();
                }
            } else if (word == "INDEX") {
                next();
            } else if (word == "SILENCE" || word == "ZERO") {
                if (word == "ZERO" && !atEnd() && sectorBytesOfMode(upper(peek().text))) {
                    next();
                }
                const uint64_t bytes = bytesOf(next(), audio, *sector);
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
        if (startOffset.value_or(0) > length) {
            fail(trackToken, "START lies beyond the end of the track");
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
        Item item{at, name.text, 0, std::nullopt, audio};
        if (nextIs("SWAP")) {
            next();
            *swap = true;
        }
        if (!atEnd() && peek().text.starts_with("#")) {
            const Token& offset = next();
            const std::string digits = offset.text.substr(1);
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                               [](unsigned char c) { return std::isdigit(c); })) {
                fail(offset, "bad byte offset " + quoted(offset.text));
            }
            item.offset = std::stoull(digits);
        }
        if (audio && !atEnd() && isTime(peek())) {
            item.offset += bytesOf(next(), true, kBytesPerCdFrame);  // start
        }
        if (!atEnd() && isTime(peek())) {
            item.length = bytesOf(next(), audio, sector);
        }
        return item;
    }

    void layOutItem(const Item& item, uint32_t sector, bool swap, int trackNumber) {
        if (item.file.empty()) {
            const uint64_t frames = (*item.length + sector - 1) / sector;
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
                start += wave.offset;
                available = wave.length > item.offset ? wave.length - item.offset : 0;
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
    return TocReader(path, readSheetText(path)).read();
}
