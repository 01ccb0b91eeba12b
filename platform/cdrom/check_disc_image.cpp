#include "check_disc_image.h"

#include "open_device.h"

std::string checkDiscImage(const std::string& path) {
    std::string error;
    if (openCdDevice(path, &error) == nullptr && error.empty()) {
        error = "`" + path + "` cannot be opened";
    }
    return error;
}
