#include "safe_to_open.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// Opening a FIFO waits for a writer, for ever, and libcdio opens more than
// the path it is given: the other half of a name.cue/name.bin pair, and the
// files a .toc names (from the current folder). So every file an open may
// touch is looked at with stat first. A file that does not exist is left to
// libcdio, which fails on it by itself.
bool isSafeToOpen(const std::string& path) {
    namespace fs = std::filesystem;
    const auto isFileOrDevice = [](const fs::path& candidate) {
        struct stat info {};
        if (::stat(candidate.c_str(), &info) != 0) {
            return true;
        }
        return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode);
    };
    if (!isFileOrDevice(path)) {
        return false;
    }
    const fs::path file(path);
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // libcdio pairs disc.cue with disc.bin and DISC.CUE with DISC.BIN.
    std::vector<const char*> pair;
    if (extension == ".cue") {
        pair = {".bin", ".BIN"};
    } else if (extension == ".bin") {
        pair = {".cue", ".CUE"};
    }
    for (const char* other : pair) {
        if (!isFileOrDevice(fs::path(file).replace_extension(other))) {
            return false;
        }
    }
    std::error_code ignored;
    if ((extension != ".cue" && extension != ".toc") || !fs::is_regular_file(file, ignored)) {
        return true;
    }
    // The lines that name a file: cue FILE, toc FILE, AUDIOFILE and DATAFILE,
    // the name quoted or not. A relative name is tried against the current
    // folder and against the sheet's own.
    std::ifstream sheet(file);
    std::string line;
    for (bool first = true; std::getline(sheet, line); first = false) {
        if (first && line.starts_with("\xEF\xBB\xBF")) {
            line.erase(0, 3);
        }
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (keyword != "FILE" && keyword != "AUDIOFILE" && keyword != "DATAFILE") {
            continue;
        }
        std::string name;
        words >> std::ws;
        if (words.peek() == '"') {
            words.get();
            std::getline(words, name, '"');
        } else {
            words >> name;
        }
        if (!name.empty() &&
            (!isFileOrDevice(name) || !isFileOrDevice(file.parent_path() / name))) {
            return false;
        }
    }
    return true;
}
