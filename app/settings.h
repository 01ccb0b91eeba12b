// The user's choices between runs, kept in Tonvale.ini in the directory that
// is current at start-up. Loaded once before the window is created, saved once
// after the event loop ends; in between the window edits the fields in memory.
#pragma once

#include <memory>
#include <string>

class CSimpleIniDocument;
struct RipSettings;

class Settings {
  public:
    // Field capacities in characters, as the panel limits typing.
    static constexpr int kPathChars = 259;
    static constexpr int kPrefixChars = 64;
    static constexpr int kNumberChars = 9;
    static constexpr const char* kFileName = "Tonvale.ini";
    static constexpr const char* kSectionName = "Settings";

    // Every field gets its default; the texts come from the string table.
    Settings();
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Fixes the file to <current directory>/Tonvale.ini and reads the nine
    // keys. A missing file or key, or an empty text value, keeps the default.
    // Values longer than their field are cut to the field.
    void load();

    // Writes the nine keys into the file fixed by `load`, keeping the file's
    // other sections, keys and comments. A file that cannot be written is
    // silently left as it was.
    void save();

    void setSection(const std::string& name) { section = name; }
    // iniPath = current directory + "/" + name.
    void setFile(const std::string& name);

    // Key access on the file's contents as last read by `load` or `save`.
    // readText: the stored value, or `fallback` when the key is missing or
    // empty. readInt: the leading decimal number of the value (0 if it has
    // none), `fallback` when the key is missing. readBool: true exactly when
    // readInt gives 1. The write operations take effect on disk at `save`.
    std::string readText(const char* key, const std::string& fallback) const;
    int readInt(const char* key, int fallback) const;
    bool readBool(const char* key, bool fallback) const;
    void writeText(const char* key, const std::string& value);
    void writeInt(const char* key, int value);
    void writeBool(const char* key, bool value);

    // What a rip starts from: the fields as they stand.
    RipSettings ripSettings() const;

    // `text` cut to at most `maxChars` characters (UTF-8 code points).
    static std::string cut(const std::string& text, int maxChars);

    std::string iniPath;
    std::string section;
    std::string BeginDir;
    std::string Prefix;
    std::string Fade;
    std::string Sample;
    std::string Bitrate;
    std::string Maxrate;
    bool FullTrack = false;
    bool VariableRate = false;
    bool KeepWAV = false;

  private:
    void readFile();

    std::unique_ptr<CSimpleIniDocument> document_;
    std::string trailingComments_;  // comment lines after the last entry
};
