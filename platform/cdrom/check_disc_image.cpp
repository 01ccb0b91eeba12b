#include "check_disc_image.h"

#include "open_device.h"

std::string checkDiscImage(const std::string& path, std::vector<std::string>* notes) {
    std::string error;
    const std::unique_ptr<CdDevice> device = openCdDevice(path, &error);
    if (device == nullptr) {
        return error.empty() ? "`" + path + "` cannot be opened" : error;
    }
    if (notes != nullptr) {
        *notes = device->notes();
    }
    return "";
}
