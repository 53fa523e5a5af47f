#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle load_library(const char* name) {
    if (!name || !*name) return nullptr;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* find_library_symbol(LibraryHandle library, const char* symbol) {
    if (!library || !symbol) return nullptr;
    dlerror();  // clear a stale error so a null result can be told apart
    return dlsym(library, symbol);
}

void free_library(LibraryHandle library) {
    if (library) dlclose(library);
}

std::string last_library_error() {
    const char* text = dlerror();
    return text ? std::string(text) : std::string();
}

}  // namespace platform
