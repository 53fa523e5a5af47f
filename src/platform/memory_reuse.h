#pragma once
// How the process's allocator treats memory the process frees.
namespace platform {

// Asks the allocator to keep memory the process frees, up to tens of
// megabytes, for its next allocations instead of handing it back to the
// system at once. A graphics driver that allocates and frees its vertex
// buffers every frame (Mesa's software path frees a few megabytes a frame)
// would otherwise have those pages mapped and zeroed again every frame,
// which costs milliseconds a frame where page faults are slow (in a virtual
// machine). The price: the process keeps its peak heap. Where the system's
// allocator has no such setting this does nothing. Call it once, early in
// the process's life.
void keep_freed_memory_for_reuse() noexcept;

}  // namespace platform
