#pragma once
// The SDL2 library, opened once for the whole process. The program does not
// link SDL2; the window, input and audio code each resolve the entry points
// they call from the one handle this loader gives out, so SDL's state (its
// subsystems, its error text) is the same library's wherever it is used.
#include <string>

#include "platform/dynamic_library.h"

namespace platform {

// SDL2's file name on this system, found the system's usual way.
const char* sdl_library_file_name();

// The process's handle of the SDL2 library `name` (a file name searched the
// system's usual way, or a path; tests name stand-ins): opened at the first
// request for that name, given out again to every later one without another
// open. Null when it cannot be loaded (and nothing is kept then, so a later
// request tries afresh). Thread-safe, and usable before any constructor ran.
LibraryHandle open_sdl_library(const std::string& name);

// Gives up one request's use of `library` (a caller that could not resolve
// what it needs from it). When no request that succeeded still uses it, the
// library is released, and the next request for its name opens it again.
// Null is ignored. A caller that filled its table never closes it: the
// library stays loaded until the process ends, since SDL may run threads of
// its own until then.
void close_sdl_library(LibraryHandle library);

}  // namespace platform
