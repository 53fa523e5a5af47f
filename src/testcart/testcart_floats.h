#pragma once
// Floats in guest memory, as the cartridge's routines read and write them:
// the word's bits, through the guest's address translation.
#include <cstdint>
#include <cstring>

#include "runtime/contract/guest_contract.h"

namespace testcart {

inline float load_f(uint8_t* rdram, uint32_t a) {
    const uint32_t w = load_u32(rdram, a);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

inline void store_f(uint8_t* rdram, uint32_t a, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    store_u32(rdram, a, w);
}

}  // namespace testcart
