#pragma once
// The OSTask record of a graphics task as the route reads it, straight from
// host RDRAM.
#include <cstdint>

#include "graphics/task_route.h"

namespace qova::kelvane::recomp {

// Fills the microcode, data and RDRAM fields of `request` from the record at
// `task_address` (a guest address). False, with `request` untouched, when the
// record is not word-aligned or does not lie wholly inside RDRAM.
bool read_graphics_task_record(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address,
                               GraphicsTaskRequest& request);

}  // namespace qova::kelvane::recomp
