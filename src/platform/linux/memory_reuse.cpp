#include "platform/memory_reuse.h"

#include <malloc.h>

namespace platform {

void keep_freed_memory_for_reuse() noexcept {
    // Fixed values also end glibc's own adjustment of both thresholds, which
    // follows the largest block freed and so settles where every frame's
    // buffers are mapped afresh and given back: blocks up to 32 MiB (the
    // largest mmap threshold glibc takes) come from the heap, and up to
    // 64 MiB free at its top stays there.
    (void)mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    (void)mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace platform
