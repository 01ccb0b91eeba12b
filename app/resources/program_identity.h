// The program's own name and build, shown in the title bar, the About panel
// and by --version.
#pragma once

namespace program {

constexpr const char* kTitle = "Tonvale Alpha 0.2.1";
constexpr const char* kBuildText = "(build 20031206-001)";

}  // namespace program
