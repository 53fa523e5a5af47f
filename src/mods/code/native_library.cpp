/*
 * Opens a mod's shared library together with the API version it exports, and turns that version
 * into a load result.
 */
#include "mods/code/native_library.h"

namespace recomp::mods {

NativeLibrary open_native_library(const std::filesystem::path& path) {
    const std::filesystem::path absolute = std::filesystem::absolute(path);
    platform::LibraryHandle handle = platform::load_library_file(absolute);
    if (!handle) return {};
    // Kept when the symbol is absent, so a library that itself exports -1 is judged the same way.
    int32_t version = -1;
    if (const void* symbol = platform::find_library_symbol(handle, "recomp_api_version"))
        version = *static_cast<const int32_t*>(symbol);
    return NativeLibrary(handle, version);
}

CodeLoadResult check_mod_api_version(int32_t version, std::string& detail) {
    if (version == kModApiVersion) return CodeLoadResult::Good;
    if (version == -1) return CodeLoadResult::NoSpecifiedApiVersion;
    // A version of -2 reads as 4294967294.
    detail = std::to_string(static_cast<uint32_t>(version));
    return CodeLoadResult::UnsupportedApiVersion;
}

}  // namespace recomp::mods
