#pragma once
// The test cartridge's triangle colour: a guest function of its own (own
// entry in the boot section's table) that build_frame calls every frame.
// Mods replace it to recolour the moving triangle.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace testcart {

// Its address, and its offset in the boot section (ROM 0x1000, RAM 0x80000400).
inline constexpr uint32_t kTriangleColourRam = 0x800009C0u;
inline constexpr uint32_t kTriangleColourOffset = kTriangleColourRam - 0x80000400u;
inline constexpr uint32_t kTriangleColourSize = 0x40;

// The directional light's colour that lights the moving triangle.
inline constexpr uint32_t kDefaultTriangleColour = 0xAAAAAA00u;

// 0x800009C0: v0 = the triangle's light colour, 0xRRGGBB00.
//   lui v0,0xAAAA; ori v0,v0,0xAA00; jr ra
// Never inlined, and long enough to be overwritten by a mod's 12-byte jump.
[[gnu::noipa]] void triangle_colour_800009C0(uint8_t* rdram, GuestContext* ctx);

}  // namespace testcart
