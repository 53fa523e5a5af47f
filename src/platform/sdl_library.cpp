#include "platform/sdl_library.h"

#include <list>
#include <mutex>

namespace platform {
namespace {

struct OpenLibrary {
    std::string name;
    LibraryHandle handle = nullptr;
    int users = 0;
};

// Made at the first request (a mutex is not a constant on every system, so
// it cannot be made before constructors run) and never destroyed, so a
// request from a static destructor still finds it.
std::mutex& library_mutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}

// Few names are ever asked for (SDL itself, and the stand-ins of tests).
std::list<OpenLibrary>& open_libraries() {
    static std::list<OpenLibrary> libraries;
    return libraries;
}

}  // namespace

LibraryHandle open_sdl_library(const std::string& name) {
    std::lock_guard lock(library_mutex());
    for (OpenLibrary& open : open_libraries()) {
        if (open.name == name) {
            ++open.users;
            return open.handle;
        }
    }
    LibraryHandle handle = load_library(name.c_str());
    if (!handle) return nullptr;
    // Another name (a path, a link) of a library that is already open: the
    // system gave the same handle, which is counted once.
    for (OpenLibrary& open : open_libraries()) {
        if (open.handle == handle) {
            free_library(handle);
            ++open.users;
            return handle;
        }
    }
    open_libraries().push_back({name, handle, 1});
    return handle;
}

void close_sdl_library(LibraryHandle library) {
    if (!library) return;
    std::lock_guard lock(library_mutex());
    auto& libraries = open_libraries();
    for (auto it = libraries.begin(); it != libraries.end(); ++it) {
        if (it->handle != library) continue;
        if (--it->users == 0) {
            free_library(it->handle);
            libraries.erase(it);
        }
        return;
    }
}

}  // namespace platform
