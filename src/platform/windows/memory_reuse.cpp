#include "platform/memory_reuse.h"

namespace platform {

// The Windows heap has no threshold a program can move: it keeps small
// blocks for reuse itself and gives large ones back to the system on free.
void keep_freed_memory_for_reuse() noexcept {}

}  // namespace platform
