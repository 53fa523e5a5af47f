// Combiner classes: the fixed words first, then the one-cycle patterns.
#include "graphics/gbi_combiner.h"

namespace qova::kelvane {

// The three exact pairs must be tested first, as their w1 is 0x10000000 or more and would end in
// class 4. With w1 = 0, w0 = 0xFC121824 gives a = 0x100000, c = 0x20000: class 1.
uint8_t classify_combiner(uint32_t w0, uint32_t w1) {
    if (w0 == 0xFC269804u && w1 == 0x1F14FFFFu) return 5;
    if (w0 == 0xFC129804u && w1 == 0x3F15FFFFu) return 6;
    if (w0 == 0xFC62FE04u && w1 == 0x3F15F9FFu) return 7;
    if (w1 < 0x10000000u && (w1 & 0x38000u) == 0) {
        const uint32_t a = w0 & 0xF00000u, c = w0 & 0xF8000u;
        if (a == 0x100000u) {
            if (c == 0x20000u) return 1;
            if (c == 0x30000u) return 2;
            return 4;
        }
        if (a == 0x400000u && c == 0x30000u) return 3;
        return 4;
    }
    return 4;
}

}  // namespace qova::kelvane
