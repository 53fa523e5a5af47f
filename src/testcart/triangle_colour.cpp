#include "testcart/triangle_colour.h"

namespace testcart {

void triangle_colour_800009C0(uint8_t*, GuestContext* ctx) {
    // Built from two halves, as the guest code does, so the function keeps a
    // body of its own (at least 16 bytes) and is not merged with another.
    volatile uint32_t high = kDefaultTriangleColour & 0xFFFF0000u;
    volatile uint32_t low = kDefaultTriangleColour & 0x0000FFFFu;
    set_v0(ctx, high | low);
}

}  // namespace testcart
