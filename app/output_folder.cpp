/*
 * Makes the output folder and checks that it can be used, returning nothing on success and a
 * readable reason otherwise; the window's check first refuses an empty path or one longer than its
 * field holds.
 */
#include "output_folder.h"

#include <filesystem>
#include <system_error>

#include "settings.h"

std::optional<std::string> makeOutputFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that is there now passes, whatever create_directories reported; the message added
    // below comes from whichever call left `error` set.
    if (std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    std::string problem = "cannot use " + folder + " as the output directory";
    if (error) {
        problem += " (" + error.message() + ")";
    }
    return problem;
}

std::optional<std::string> windowOutputFolderProblem(const std::string& folder, int maxChars) {
    if (folder.empty()) {
        return "no output directory is set";
    }
    if (Settings::cut(folder, maxChars) != folder) {
        return "the output directory is longer than " + std::to_string(maxChars) +
               " characters: " + folder;
    }
    return makeOutputFolder(folder);
}
