// Loading a shared library at run time: by full path or by name through the
// system's default search, looking up symbols, releasing it again.
#pragma once

#include <string>

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // A path containing "/" is loaded as it stands; a bare name goes through
    // the default search (which does not include the executable's folder).
    // The result is not loaded when the library cannot be opened.
    static DynamicLibrary load(const std::string& pathOrName);

    bool isLoaded() const { return handle_ != nullptr; }

    // The address of `name`, or null when it is missing or nothing is loaded.
    void* symbol(const char* name) const;

    // The symbol as a typed function pointer.
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

    // Releases the library now; also done on destruction.
    void release();

  private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// The folder of the running executable, without a trailing "/"; empty when it
// cannot be determined.
std::string executableDirectory();
