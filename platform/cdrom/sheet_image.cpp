/*
 * Sends a sheet path to the matching reader by its lowercased extension. A .toc path goes to the
 * .toc reader; any other path, not only .cue, goes to the cue reader.
 */
#include "sheet_image.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "cue_sheet.h"
#include "toc_sheet.h"

namespace {

std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

bool isSheetImage(const std::string& path) {
    const std::string extension = lowerExtension(path);
    return extension == ".cue" || extension == ".toc";
}

std::unique_ptr<CdDevice> openSheetImage(const std::string& path) {
    if (lowerExtension(path) == ".toc") {
        return readTocSheet(path);
    }
    return readCueSheet(path);
}
