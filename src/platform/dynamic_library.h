#pragma once
// Loading a shared library by name at run time and resolving its entry points.
// Used for libraries the program must survive without (SDL2 for audio), so a
// failure is an ordinary result, never an exception.
#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

// An opaque handle of a loaded library; null means "not loaded".
using LibraryHandle = void*;

// Loads the library `name` (a file name searched the system's usual way, or a
// path). All of its symbols are bound at once, so a library with a missing
// dependency fails here rather than later. Returns null on failure.
LibraryHandle load_library(const char* name);

// As load_library, for the library file at `path` (as the system names it,
// whatever characters it holds); no search is made for it.
LibraryHandle load_library_file(const std::filesystem::path& path);

// The address of the entry point `symbol` in `library`, or null when it is not
// exported (or either argument is null).
void* find_library_symbol(LibraryHandle library, const char* symbol);

// The size in bytes the library's symbol table gives the exported object at
// `address` (an array's whole length), or 0 when it is unknown: not an
// export's exact address, or a library format that records no sizes for its
// exports (then always 0, and a caller takes the object as long as it needs).
std::size_t library_symbol_size(const void* address);

// The most bytes the exported object at `address` can take up: the size the
// symbol table gives (as library_symbol_size) where the library format
// records sizes; where it records none, the room from `address` to the next
// export above it or the end of its section, whichever comes first (the
// object cannot be longer; it may be shorter). 0 when `address` is not an
// export's exact address.
std::size_t library_symbol_room(const void* address);

// Releases one reference to `library`; null is ignored. Code and data of the
// library must no longer be in use by any thread.
void free_library(LibraryHandle library);

// The system's text for the last failed load or lookup on this thread, or
// empty when there is none. Reading it clears it.
std::string last_library_error();

// The file-name suffix of this system's shared libraries, with its leading
// dot: what a library's plain name is given to become its file name.
const char* library_file_suffix();

}  // namespace platform
