// Why a disc image cannot be read, raised while its sheet and files are
// being looked at and turned into the caller's error text.
#pragma once

#include <exception>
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

// Runs `read`, a reader of the sheet called `sheet`, and lets nothing but an
// ImageRefusal that starts with the sheet's name out of it. The readers
// refuse what they know to be wrong themselves; this is the last line of
// defence for what they did not foresee (memory running out, a folder that
// cannot be listed, a standard-library call given what it cannot take), which
// would otherwise end the program from the thread that opens the disc.
template <typename Read>
auto refuseAnyFault(const std::string& sheet, Read&& read) -> decltype(read()) {
    const std::string prefix = sheet + ": ";
    try {
        return read();
    } catch (const ImageRefusal& refusal) {
        const std::string reason = refusal.what();
        if (reason.starts_with(prefix) || reason.starts_with(quoted(sheet))) {
            throw;
        }
        throw ImageRefusal(prefix + reason);
    } catch (const std::exception& fault) {
        throw ImageRefusal(prefix + "the sheet cannot be read (" + fault.what() + ")");
    }
}
