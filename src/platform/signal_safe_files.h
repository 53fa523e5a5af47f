#pragma once
// The few file operations a fault handler can make: no allocation, no locks,
// no C++ streams, paths as plain C strings (UTF-8). The crash path saves its report
// with them; everything else uses platform/file_system.h.
#include <cstddef>

namespace platform {

// Creates the folder `folder` (an absolute or relative path of at most 4095
// bytes) with all missing parents. True when a folder is there afterwards.
// Async-signal-safe.
bool make_folders_signal_safe(const char* folder);

// Replaces the contents of the file at `path` with `length` bytes of `data`
// (creating it when missing) and flushes it to the storage device. True only
// when every byte was written, flushed and the file closed without an error.
// Async-signal-safe.
bool write_file_signal_safe(const char* path, const char* data, std::size_t length);

}  // namespace platform
