#pragma once
// The audio backend over SDL2's queued audio device API. SDL2 is not linked:
// it is opened by name the first time audio needs it (through the process's
// one open of SDL2, which the renderer shares), so the program runs silently
// when it is missing.
#include <memory>
#include <string>
#include <string_view>

#include "audio/audio_backend.h"
#include "platform/sdl_library.h"

namespace qova::kelvane::audio {

// The system's SDL2 file name, the one the renderer loads too.
inline const char* const kDefaultSdlLibraryName = platform::sdl_library_file_name();

// Returned by get_last_error while SDL's own error function is not available.
inline constexpr char kSdlLoadFailedText[] = "SDL2 load or symbol resolution failed";

// The one process-wide SDL backend. It needs no constructor code, so it can be
// used from any point of the program's life.
Backend& process_sdl_backend();

// The library name the process-wide backend loads (kDefaultSdlLibraryName
// unless changed). Changing it only affects loads that have not succeeded yet;
// tests point it at a stand-in library or a missing file. A name that is
// empty, holds a NUL or is 4096 bytes or longer is refused (false) and the
// previous name kept.
bool set_sdl_library_name(std::string_view name);
std::string sdl_library_name();

// A separate backend that loads `library_name` (for tests of the backend itself).
std::unique_ptr<Backend> make_sdl_backend(std::string library_name);

}  // namespace qova::kelvane::audio
