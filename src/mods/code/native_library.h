#pragma once
// One shared library of a mod (an offline-compiled mod's code, or a library
// its manifest lists), with the API version it declares, and the version rule.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/code/code_load_result.h"
#include "platform/dynamic_library.h"

namespace recomp::mods {

// The only mod API version this program speaks.
inline constexpr int32_t kModApiVersion = 1;

// One library a manifest names in "native_libraries": its name (the file is
// <name> plus the system's shared-library suffix, beside the package) and the
// exports taken from it.
struct NativeLibrarySpec {
    std::string name;
    std::vector<std::string> exports;
};

class NativeLibrary {
public:
    NativeLibrary() = default;
    NativeLibrary(platform::LibraryHandle handle, int32_t api_version) : handle_(handle), api_version_(api_version) {}
    ~NativeLibrary() { platform::free_library(handle_); }
    NativeLibrary(NativeLibrary&& other) noexcept : handle_(other.handle_), api_version_(other.api_version_) {
        other.handle_ = nullptr;
    }
    NativeLibrary& operator=(NativeLibrary&& other) noexcept {
        if (this != &other) {
            platform::free_library(handle_);
            handle_ = other.handle_;
            api_version_ = other.api_version_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    platform::LibraryHandle handle() const { return handle_; }
    // The library's exported i32 `recomp_api_version`, or -1 without it.
    int32_t api_version() const { return api_version_; }
    void* find(const std::string& symbol) const { return platform::find_library_symbol(handle_, symbol.c_str()); }

private:
    platform::LibraryHandle handle_ = nullptr;
    int32_t api_version_ = -1;
};

// Loads the library at `path` made absolute (std::filesystem::filesystem_error
// when it cannot be). A library that does not load gives an unloaded record.
NativeLibrary open_native_library(const std::filesystem::path& path);

// 1 is Good; -1 (no version) gives NoSpecifiedApiVersion; anything else
// UnsupportedApiVersion with the value, read as unsigned, in `detail`.
CodeLoadResult check_mod_api_version(int32_t version, std::string& detail);

}  // namespace recomp::mods
