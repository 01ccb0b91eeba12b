// Why a disc image cannot be read, raised while its sheet and files are
// being looked at and turned into the caller's error text.
#pragma once

#include <stdexcept>
#include <string>

class ImageRefusal : public std::runtime_error {
  public:
    explicit ImageRefusal(const std::string& reason) : std::runtime_error(reason) {}
};

// `name` between back-quotes, the way every refusal quotes a file.
inline std::string quoted(const std::string& name) {
    return "`" + name + "`";
}
