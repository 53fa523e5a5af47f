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

LibraryHandle load_library_file(const std::filesystem::path& path) {
    if (path.empty()) return nullptr;
    // A name without a folder would be searched for: it names the file in
    // the current folder.
    const std::filesystem::path file = path.has_parent_path() ? path : std::filesystem::path(".") / path;
    DWORD previous_mode = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
    HMODULE module = LoadLibraryW(file.c_str());
    if (!module) remember_failure("cannot load", windows::narrow(file.native()).c_str());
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

// The export table, read in the loaded image: the room of an exported
// object reaches to the nearest export above it, or to the end of its
// section, whichever is first.
std::size_t library_symbol_room(const void* address) {
    if (!address) return 0;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return 0;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.VirtualAddress == 0 || directory.Size == 0) return 0;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const auto rva = static_cast<DWORD>(static_cast<const unsigned char*>(address) - base);

    const IMAGE_SECTION_HEADER* sections = IMAGE_FIRST_SECTION(nt);
    DWORD section_end = 0;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        const DWORD start = sections[i].VirtualAddress;
        const DWORD length = sections[i].Misc.VirtualSize ? sections[i].Misc.VirtualSize : sections[i].SizeOfRawData;
        if (rva >= start && rva - start < length) section_end = start + length;
    }
    if (section_end == 0) return 0;

    bool exported = false;
    DWORD end = section_end;
    for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
        const DWORD at = functions[i];
        // An entry inside the export table itself forwards to another library.
        if (at >= directory.VirtualAddress && at - directory.VirtualAddress < directory.Size) continue;
        if (at == rva) exported = true;
        if (at > rva && at < end) end = at;
    }
    return exported ? static_cast<std::size_t>(end - rva) : 0;
}

void free_library(LibraryHandle library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

std::string last_library_error() { return std::exchange(t_last_error, std::string()); }

const char* library_file_suffix() { return ".dll"; }

}  // namespace platform
