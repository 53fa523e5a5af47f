#include "platform/sdl_library.h"

namespace platform {

// The name SDL2's runtime library has on this system, found beside the
// program first.
const char* sdl_library_file_name() { return "SDL2.dll"; }

}  // namespace platform
