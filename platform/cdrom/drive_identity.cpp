/*
 * Cleans and joins the INQUIRY strings a drive reports: describe and modelKey both build on
 * modelName, and trimInquiryField makes a raw fixed-width field printable.
 */
#include "drive_identity.h"

std::string DriveIdentity::modelName() const {
    if (vendor.empty() || model.empty()) {
        // With either part empty no space is added, e.g. vendor "" and model "X" give "X".
        return vendor + model;
    }
    return vendor + " " + model;
}

std::string DriveIdentity::modelKey() const {
    std::string key = modelName();
    for (char& c : key) {
        if (c == '=' || c == ';' || c == '#' || c == '[' || c == ']') {
            c = '_';
        }
    }
    return key;
}

std::string DriveIdentity::describe() const {
    std::string text = modelName();
    if (!revision.empty()) {
        text += (text.empty() ? "" : " ") + std::string("(revision ") + revision + ")";
    }
    return text;
}

std::string trimInquiryField(const char* field, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && field[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    // e.g. "  AB  ": first is 2, last is 3, so substr(2, 2) gives "AB".
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
