#pragma once
// One read of the system's own: the step that the file service's read loops
// (FileSystem::read_full and FileSystem::read_at, shared by every system)
// repeat until the buffer is full or the file ends. Each system's half of the
// file service implements it; nothing but the file service calls it.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/file_system.h"

namespace platform::detail {

// Reads at most `size` bytes into `data`, at the file's own position or, with
// `offset`, from that byte on; `got` is the count, 0 at the end of the file.
// It may read fewer bytes than asked anywhere in the file; an interrupted read
// is tried again here. 0 on success, else the system's error number.
int read_step(FileHandle file, std::optional<uint64_t> offset, void* data, std::size_t size, std::size_t& got);

}  // namespace platform::detail
