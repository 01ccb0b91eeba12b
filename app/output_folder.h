// The folder a run writes into: made when it is missing, as a user naming it
// would expect, and refused with a reason when it cannot be used.
#pragma once

#include <optional>
#include <string>

// Makes `folder` and its parents as needed. Nothing when the folder is there
// now, otherwise why it cannot be used.
std::optional<std::string> makeOutputFolder(const std::string& folder);

// The window's check before a run: a folder longer than the directory field
// holds is refused whole rather than cut to a parent the user never chose,
// then the folder is made as above.
std::optional<std::string> windowOutputFolderProblem(const std::string& folder, int maxChars);
