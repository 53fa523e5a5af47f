#pragma once
// The raw display-list interpreter: walks one graphics task's display lists in
// host RDRAM and drives an N64RawFast3DBackend. It draws F3DEX2. Fast3D and
// F3DEX tasks (one shared encoding) are walked too, with their lists, matrices,
// segments, modes and RDP commands, but their vertex, triangle and move-memory
// commands are refused, so none of their geometry is drawn.
#include <cstdint>
#include <string>

#include "graphics/raw_backend.h"
#include "graphics/task_route.h"

namespace qova {

// Interprets the task's display list (families Fast3D, F3DEX, F3DEX2). Calls
// begin_frame(640, 480) first and, when everything succeeded, end_frame last.
// Returns false with one "raw_fast3d_" code (or the backend's own text) in
// `error`. Nothing a display list holds makes it read outside RDRAM or its
// own tables.
bool run_raw_fast3d(const kelvane::GraphicsTaskView& view, const uint8_t* rdram, uint64_t rdram_size,
                    N64RawFast3DBackend& backend, std::string& error, RawFast3DStats* stats = nullptr,
                    RawDisplayListCapture* capture = nullptr);

// The limits every display-list walker keeps.
inline constexpr uint32_t kMaxDisplayListDepth = 32;
inline constexpr uint64_t kMaxCommandsPerTask = 100000;

}  // namespace qova
