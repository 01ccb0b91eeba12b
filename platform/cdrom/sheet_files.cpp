/*
 * Turns the file names a sheet writes into paths on disk and reads the sheet's own text. A name is
 * looked up first exactly, then as the single case-insensitive match in its folder, then again
 * beside the sheet's real location when the sheet was reached through a symbolic link. Reading
 * refuses, with an ImageRefusal, any sheet that cannot be opened or read, is over a megabyte, or
 * holds a NUL byte.
 */
#include "sheet_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "audio_file.h"
#include "image_refusal.h"

namespace fs = std::filesystem;

namespace {

// The read loop may overshoot this by up to one block; that overshoot is what marks the sheet as
// too large.
constexpr size_t kMaxSheetBytes = 1 << 20;

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

std::string sheetName(const std::string& sheetPath) {
    return fs::path(sheetPath).filename().string();
}

namespace {

// `written` in `folder`: the exact name, else its one case-insensitive match,
// which `*matched` is then set to: `written` with the file's own name.
std::optional<std::string> findIn(const fs::path& folder, const fs::path& written,
                                  std::string* matched) {
    const fs::path exact = written.is_absolute() ? written : folder / written;
    std::error_code error;
    // symlink_status rather than status, so a dangling link still counts as the exact name and is
    // not replaced by a case-insensitive match.
    if (fs::symlink_status(exact, error).type() != fs::file_type::not_found && !error) {
        return exact.string();
    }
    // With a sheet path that has no folder part, `exact` has no parent either, so the search falls
    // back to the current folder.
    const fs::path parent = exact.parent_path().empty() ? fs::path(".") : exact.parent_path();
    const std::string wanted = exact.filename().string();
    std::vector<fs::path> matches;
    // A folder that cannot be listed leaves the loop empty and so gives nothing.
    for (const fs::directory_entry& entry : fs::directory_iterator(parent, error)) {
        if (sameIgnoringCase(entry.path().filename().string(), wanted)) {
            matches.push_back(entry.path());
        }
    }
    // If both "Track.WAV" and "track.wav" exist for a written "TRACK.wav", neither is picked.
    if (matches.size() != 1) {
        return std::nullopt;
    }
    *matched = fs::path(written).replace_filename(matches.front().filename()).string();
    return matches.front().string();
}

}  // namespace

std::optional<std::string> resolveSheetFile(const std::string& sheetPath, const std::string& name,
                                            std::string* note) {
    if (name.empty()) {
        return std::nullopt;
    }
    const fs::path written(name);
    const fs::path folder = fs::path(sheetPath).parent_path();
    std::string matched;
    std::optional<std::string> found = findIn(folder, written, &matched);
    if (!found) {
        // A sheet reached through a symbolic link names the files beside its
        // real self.
        std::error_code error;
        const fs::path real = fs::canonical(sheetPath, error).parent_path();
        // An absolute name, a link that cannot be resolved, or a real folder equal to the written
        // one would only repeat the first search.
        if (error || written.is_absolute() || real == fs::weakly_canonical(folder, error)) {
            return std::nullopt;
        }
        found = findIn(real, written, &matched);
    }
    // `matched` is set only by a case-insensitive match, so an exact find adds no note.
    if (found && !matched.empty()) {
        *note = sheetName(sheetPath) + ": " + ::quoted(matched) + " stands for " + ::quoted(name) +
                ", named by the sheet";
    }
    return found;
}

std::string readSheetText(const std::string& sheetPath) {
    const int fd = openRegularFile(sheetPath);
    if (fd < 0) {
        throw ImageRefusal(quoted(sheetName(sheetPath)) +
                           " cannot be opened: " + std::strerror(errno));
    }
    std::string text;
    char block[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, block, sizeof block)) > 0 && text.size() <= kMaxSheetBytes) {
        text.append(block, static_cast<size_t>(got));
    }
    // errno is saved before close, which may change it.
    const int readError = got < 0 ? errno : 0;
    ::close(fd);
    if (readError != 0) {
        throw ImageRefusal(quoted(sheetName(sheetPath)) +
                           " cannot be read: " + std::strerror(readError));
    }
    if (text.size() > kMaxSheetBytes || text.find('\0') != std::string::npos) {
        throw ImageRefusal(quoted(sheetName(sheetPath)) + " is not a text sheet");
    }
    return text;
}
