#include "platform/sdl_library.h"

namespace platform {

// The soname of SDL2's runtime package, so no development package is needed.
const char* sdl_library_file_name() { return "libSDL2-2.0.so.0"; }

}  // namespace platform
