#pragma once
// A fixture on the real guest reservation: the runtime reserves it once per
// process, and every test starts with zeroed RDRAM and an empty TLB. The PI
// bus is a console's: a test that uses it builds one (test_console.h), whose
// bus starts idle and without a cartridge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/memory/guest_memory.h"
#include "runtime/memory/guest_tlb.h"

class GuestMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        rdram = recomp::reserve_guest_memory(error);
        ASSERT_NE(rdram, nullptr) << error;
        std::memset(rdram, 0, kGuestRdramSize);
        recomp::native_glue_state() = recomp::NativeGlueState{};
    }

    // Host byte of guest physical byte p.
    uint8_t guest_byte(uint32_t p) const { return rdram[p ^ 3]; }
    uint32_t host_word(uint32_t p) const {
        uint32_t w;
        std::memcpy(&w, rdram + p, 4);
        return w;
    }

    uint8_t* rdram = nullptr;
};
