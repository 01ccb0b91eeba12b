// The program's own name and build, shown in the title bar, the About panel
// and by --version.
#pragma once

#include <string_view>

namespace program {

constexpr const char* kTitle = "Tonvale Alpha 0.2.1";
constexpr const char* kBuildText = "(build 20031206-001)";
constexpr const char* kVersion = TONVALE_VERSION;
// How the program names itself to the services it asks about a disc: its
// name, version and where its makers can be reached.
constexpr const char* kUserAgent = "Tonvale/" TONVALE_VERSION " ( " TONVALE_HOMEPAGE " )";

// The title is a fixed text, and its number is the version that CMake's
// project() gives the package, the manual page and the AppStream release
// (TONVALE_VERSION): a new version has to change both together.
static_assert(std::string_view(kTitle) == std::string_view("Tonvale Alpha " TONVALE_VERSION),
              "the window title's version differs from project(... VERSION) in CMakeLists.txt");

}  // namespace program
