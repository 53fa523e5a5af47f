#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

namespace platform {

LibraryHandle load_library(const char* name) {
    if (!name || !*name) return nullptr;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

LibraryHandle load_library_file(const std::filesystem::path& path) {
    if (path.empty()) return nullptr;
    // A name without a folder would be searched for: it names the file in
    // the current folder.
    const std::filesystem::path file = path.has_parent_path() ? path : std::filesystem::path(".") / path;
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* find_library_symbol(LibraryHandle library, const char* symbol) {
    if (!library || !symbol) return nullptr;
    dlerror();  // clear a stale error so a null result can be told apart
    return dlsym(library, symbol);
}

std::size_t library_symbol_size(const void* address) {
    if (!address) return 0;
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || !entry) return 0;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    // Only an exact match describes the object itself.
    if (info.dli_saddr != address) return 0;
    return static_cast<std::size_t>(symbol->st_size);
}

// ELF records every object's size.
std::size_t library_symbol_room(const void* address) { return library_symbol_size(address); }

void free_library(LibraryHandle library) {
    if (library) dlclose(library);
}

std::string last_library_error() {
    const char* text = dlerror();
    return text ? std::string(text) : std::string();
}

const char* library_file_suffix() { return ".so"; }

}  // namespace platform
