#pragma once
// A synthetic code section table on the real guest reservation, and guest
// functions written against the guest contract: each returns its own number
// in v0, so a test can tell which function a lookup found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <vector>

#include "guest_memory_fixture.h"
#include "runtime/contract/guest_contract.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/memory/guest_fault_seam.h"
#include "runtime/memory/pi_bus.h"
#include "test_console.h"

template <uint32_t N>
void guest_fn(uint8_t*, GuestContext* ctx) {
    set_v0(ctx, N);
}

// Calls `f` on a fresh context and returns its v0: which function it was.
inline uint32_t call_id(GuestFunction* f, uint8_t* rdram) {
    GuestContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    set_fr1(&ctx);
    f(rdram, &ctx);
    return gpr_u32(&ctx, guest_reg::v0);
}

struct SectionSpec {
    uint32_t rom;
    uint32_t ram;
    uint32_t size;
    std::vector<CodeFunction> functions;
    uint64_t slot;
};

class LookupTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        recomp::set_guest_fault_hooks({});
        recomp::set_guest_lookup_fallback(nullptr);
        recomp::set_unresolved_function_handler(nullptr);
    }
    void TearDown() override {
        recomp::set_guest_fault_hooks({});
        recomp::set_guest_lookup_fallback(nullptr);
        recomp::set_unresolved_function_handler(nullptr);
    }

    // The test's console's PI bus: the cartridge view the lookup reads.
    recomp::PiBusState& pi_bus() { return console_.console().pi_bus(); }

    // Registers the sections (in the given, unsorted order) and runs the game-start reset.
    void install(std::initializer_list<SectionSpec> specs, std::size_t slots = 0) {
        functions_.clear();
        sections_.clear();
        std::size_t max_slot = 0;
        for (const SectionSpec& s : specs) {
            functions_.push_back(s.functions);
            const std::vector<CodeFunction>& f = functions_.back();
            sections_.push_back(CodeSection{s.rom, s.ram, s.size, 0, f.empty() ? nullptr : f.data(), f.size(),
                                            nullptr, 0, s.slot});
            max_slot = std::max<std::size_t>(max_slot, s.slot + 1);
        }
        recomp::register_code_sections({sections_.data(), sections_.size(), slots ? slots : max_slot}, {});
        recomp::reset_code_sections();
    }

    // A cartridge whose byte i is (i * 13 + 5) & 0xFF, shown through the PI view.
    void install_cartridge(std::size_t size) {
        cartridge_.resize(size);
        for (std::size_t i = 0; i < size; ++i) cartridge_[i] = static_cast<uint8_t>(i * 13 + 5);
        recomp::set_pi_rom_view(pi_bus(), {cartridge_.data(), cartridge_.size()});
    }
    // Copies cartridge bytes [rom, rom + n) to physical RDRAM `physical`, as PI DMA does.
    void copy_to_rdram(uint32_t rom, uint32_t physical, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) rdram[(physical + i) ^ 3] = cartridge_[rom + i];
    }

    uint32_t id_at(uint32_t address) {
        GuestFunction* f = recomp::find_loaded_function(address);
        return f ? call_id(f, rdram) : 0;
    }

    TestConsole console_;  // a fresh bus for each test: idle, no cartridge
    std::deque<std::vector<CodeFunction>> functions_;
    std::vector<CodeSection> sections_;
    std::vector<uint8_t> cartridge_;
};
