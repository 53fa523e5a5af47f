#include "platform/dynamic_library.h"

#include <windows.h>

#include <utility>

#include "platform/system_errors.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// The text of this thread's last failure, given out once as the other
// systems' loaders do.
thread_local std::string t_last_error;

void remember_failure(const char* what, const char* name) {
    t_last_error = std::string(what) + " " + name + ": " + system_error_text(static_cast<int>(GetLastError()));
}

}  // namespace

LibraryHandle load_library(const char* name) {
    if (!name || !*name) return nullptr;
    // The loader binds every import of the library (and loads its
    // dependencies) before it returns, so a missing one fails here. No error
    // box: a library the program can do without must fail quietly.
    DWORD previous_mode = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
    HMODULE module = LoadLibraryW(windows::widen(name).c_str());
    if (!module) remember_failure("cannot load", name);
    if (quiet) SetThreadErrorMode(previous_mode, nullptr);
    return reinterpret_cast<LibraryHandle>(module);
}

void* find_library_symbol(LibraryHandle library, const char* symbol) {
    if (!library || !symbol) return nullptr;
    FARPROC address = GetProcAddress(static_cast<HMODULE>(library), symbol);
    if (!address) remember_failure("no export", symbol);
    return reinterpret_cast<void*>(address);
}

// A library's export table lists names and addresses only; the size of an
// exported object is never recorded.
std::size_t library_symbol_size(const void*) { return 0; }

void free_library(LibraryHandle library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

std::string last_library_error() { return std::exchange(t_last_error, std::string()); }

const char* library_file_suffix() { return ".dll"; }

}  // namespace platform
