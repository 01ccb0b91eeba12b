/*
 * Wraps a dlopen handle in a move-only owner. load opens the library, symbol looks names up with
 * dlsym, and release closes the handle and nulls it. The destructor and move assignment also call
 * release, so a handle is closed once, and a moved-from object holds null and closes nothing.
 */
#include "dynamic_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

DynamicLibrary::~DynamicLibrary() {
    release();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    // Without this guard, a self-move would close the handle and then take back the dangling
    // pointer.
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary DynamicLibrary::load(const std::string& pathOrName) {
    if (pathOrName.empty()) {
        // An empty name gives an unloaded object without calling dlopen.
        return DynamicLibrary();
    }
    // RTLD_LOCAL: two encoder libraries loaded one after the other must not
    // lend each other symbols.
    return DynamicLibrary(dlopen(pathOrName.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(handle_, name);
}

void DynamicLibrary::release() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

std::string executableDirectory() {
    std::error_code error;
    // On Linux, /proc/self/exe links to the running binary; any error gives an empty result.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return exe.parent_path().string();
}
