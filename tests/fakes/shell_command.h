// Running an outside tool from a test: its arguments quoted for the shell,
// what it says read back.
#pragma once

#include <string>

// `text` in single quotes, as the shell takes it word for word.
std::string shellQuoted(const std::string& text);

// Standard output and error of `command`, with its exit status (as
// pclose gives it).
std::string commandOutput(const std::string& command, int* status = nullptr);
