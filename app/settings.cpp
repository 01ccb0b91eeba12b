#include "settings.h"

#include <SimpleIni.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "rip_settings.h"
#include "string_table.h"

// Section and key names are case-insensitive, values are trimmed, and keys keep
// the order in which they were read or added, as with Windows INI files.
class CSimpleIniDocument : public CSimpleIniA {
  public:
    CSimpleIniDocument() : CSimpleIniA(/*isUtf8=*/true, /*multiKey=*/false, /*multiLine=*/false) {}
};

namespace {

constexpr const char* kDefaultBeginDir = "./";

bool isCommentOrBlank(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == ';' || line[first] == '#';
}

// Comment lines at the very end of the file belong to no entry, so the INI
// library would drop them on save; they are put back by hand.
std::string trailingCommentsOf(const std::string& contents) {
    std::istringstream in(contents);
    std::string line;
    std::string tail;
    while (std::getline(in, line)) {
        if (isCommentOrBlank(line)) {
            tail += line + "\n";
        } else {
            tail.clear();
        }
    }
    return tail.find_first_of(";#") == std::string::npos ? std::string() : tail;
}

}  // namespace

Settings::Settings()
    : BeginDir(kDefaultBeginDir),
      Prefix(strings::text(strings::IDS_DEFAULT_PREFIX)),
      Fade(strings::text(strings::IDS_DEFAULT_FADE)),
      Sample(strings::text(strings::IDS_DEFAULT_SAMPLE)),
      Bitrate(strings::text(strings::IDS_DEFAULT_BITRATE)),
      Maxrate(strings::text(strings::IDS_DEFAULT_MAXRATE)),
      document_(std::make_unique<CSimpleIniDocument>()) {}

Settings::~Settings() = default;

void Settings::setFile(const std::string& name) {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    // Without a current directory there is no file to use; load then keeps
    // the defaults and save writes nothing.
    iniPath = error ? std::string() : directory.string() + "/" + name;
}

void Settings::readFile() {
    document_ = std::make_unique<CSimpleIniDocument>();
    trailingComments_.clear();
    if (iniPath.empty()) {
        return;
    }
    std::ifstream in(iniPath, std::ios::binary);
    if (!in) {
        return;
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    document_->LoadData(contents.str());
    trailingComments_ = trailingCommentsOf(contents.str());
}

void Settings::load() {
    setSection(kSectionName);
    setFile(kFileName);
    readFile();
    BeginDir = cut(readText("BeginDir", BeginDir), kPathChars);
    Prefix = cut(readText("Prefix", Prefix), kPrefixChars);
    Fade = cut(readText("Fade", Fade), kNumberChars);
    Sample = cut(readText("Sample", Sample), kNumberChars);
    Bitrate = cut(readText("Bitrate", Bitrate), kNumberChars);
    Maxrate = cut(readText("Maxrate", Maxrate), kNumberChars);
    FullTrack = readBool("FullTrack", FullTrack);
    VariableRate = readBool("VariableRate", VariableRate);
    KeepWAV = readBool("KeepWAV", KeepWAV);
}

void Settings::save() {
    if (iniPath.empty()) {
        return;
    }
    // Read the file again so that edits made to it during the run survive.
    readFile();
    writeText("BeginDir", BeginDir);
    writeText("Prefix", Prefix);
    writeText("Fade", Fade);
    writeText("Sample", Sample);
    writeText("Bitrate", Bitrate);
    writeText("Maxrate", Maxrate);
    writeBool("FullTrack", FullTrack);
    writeBool("VariableRate", VariableRate);
    writeBool("KeepWAV", KeepWAV);

    std::string contents;
    if (document_->Save(contents) < 0) {
        return;
    }
    contents += trailingComments_;
    // Write beside the file and rename, so that a failed write never leaves a
    // cut-off settings file behind.
    const std::string temporary = iniPath + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, iniPath, error);
    if (error) {
        std::filesystem::remove(temporary, error);
    }
}

std::string Settings::readText(const char* key, const std::string& fallback) const {
    const char* value = document_->GetValue(section.c_str(), key, nullptr);
    return value && *value ? std::string(value) : fallback;
}

int Settings::readInt(const char* key, int fallback) const {
    const char* value = document_->GetValue(section.c_str(), key, nullptr);
    if (!value) {
        return fallback;
    }
    std::string_view text(value);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    (void)end;
    return error == std::errc() ? number : 0;
}

bool Settings::readBool(const char* key, bool fallback) const {
    return readInt(key, fallback ? 1 : 0) == 1;
}

void Settings::writeText(const char* key, const std::string& value) {
    document_->SetValue(section.c_str(), key, value.c_str());
}

void Settings::writeInt(const char* key, int value) {
    writeText(key, std::to_string(value));
}

void Settings::writeBool(const char* key, bool value) {
    writeInt(key, value ? 1 : 0);
}

std::string Settings::cut(const std::string& text, int maxChars) {
    int chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsCharacter && ++chars > maxChars) {
            return text.substr(0, i);
        }
    }
    return text;
}

RipSettings Settings::ripSettings() const {
    RipSettings rip;
    rip.beginDir = BeginDir;
    rip.prefix = Prefix;
    rip.sample = Sample;
    rip.fade = Fade;
    rip.bitrate = Bitrate;
    rip.maxRate = Maxrate;
    rip.fullTrack = FullTrack;
    rip.variableRate = VariableRate;
    rip.keepWav = KeepWAV;
    return rip;
}
