// Finding the files a cue sheet or .toc names, and reading the sheet itself.
#pragma once

#include <optional>
#include <string>

// The path of `name` as written in the sheet at `sheetPath`: an absolute
// name as it is, a relative one in the sheet's own folder (never the current
// folder). When that exact file is missing, the single file of the folder
// whose name differs only in letter case is taken, and `*note` says so;
// none or several give nothing. A sheet reached through a symbolic link is
// also looked beside its real self.
std::optional<std::string> resolveSheetFile(const std::string& sheetPath, const std::string& name,
                                            std::string* note);

// The sheet's text; raises ImageRefusal when it cannot be read or is too
// large or binary to be a sheet.
std::string readSheetText(const std::string& sheetPath);

// The sheet's file name, which every refusal starts with.
std::string sheetName(const std::string& sheetPath);
