// A mod written in C and built by the mod toolchain (tools/mods/build-mod.py)
// goes the loader's way: its symbol data is parsed, its sections are placed
// in mod memory on the real guest reservation, its code handle is made as
// create_code_handle makes it, linked by hand (section addresses, imports,
// references, hook callbacks) and called.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest_memory_fixture.h"
#include "mods/code/code_blob.h"
#include "mods/code/code_handles.h"
#include "mods/code/hook_tables.h"
#include "mods/code/live_recompiler_code_handle.h"
#include "runtime/lookup/code_sections.h"

namespace {

using recomp::mods::CodeLoadResult;
using recomp::mods::ModFunctionHandle;

constexpr uint32_t kLoad = 0x81000000u;  // mod memory: beyond RDRAM, inside the window
constexpr uint32_t kBaseEvent = 7;       // the mod's first global event number
constexpr uint64_t kModIndex = 0;
// The stack grows down from 3 MiB into RDRAM, well below the mod's sections at kLoad.
constexpr uint32_t kStackTop = 0x80300000u;
// MIPS register numbers: result, first and second argument, stack pointer.
constexpr uint32_t v0 = 2, a0 = 4, a1 = 5, sp = 29;

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 64-bit guest register holds a 32-bit value sign-extended: 0x80300000 becomes
// 0xFFFFFFFF80300000, while 5 stays 5.
uint64_t sx(uint32_t v) { return uint64_t(int64_t(int32_t(v))); }

// Follows the guest's calling convention: the argument comes in a0 and the result goes back in v0,
// sign-extended.
void host_triple(uint8_t*, GuestContext* ctx) { ctx->gpr[v0] = sx(uint32_t(int32_t(ctx->gpr[a0]) * 3)); }

std::vector<uint32_t> g_reported;  // a0 of every call of the mod's event callback
void on_value_reported(uint8_t*, GuestContext* ctx) { g_reported.push_back(uint32_t(ctx->gpr[a0])); }

// SetUp loads, compiles and links the mod anew for every test, so its globals start from their
// initial values each time. Tests then run guest functions by name through call().
class BuiltMod : public GuestMemoryTest {
protected:
    void SetUp() override {
        // The base fixture comes first, because the loader below writes into rdram.
        GuestMemoryTest::SetUp();
        files_.symbols = read_bytes(KV_PROBE_MOD_DIR "/mod_syms.bin");
        files_.binary = read_bytes(KV_PROBE_MOD_DIR "/mod_binary.bin");
        // read_bytes gives an empty vector for a file it cannot open, so a mod that was not built
        // stops the test here and not in the parser.
        ASSERT_FALSE(files_.symbols->empty());
        ASSERT_FALSE(files_.binary->empty());
        uint32_t used = 0;
        ASSERT_EQ(recomp::mods::load_mod_code_blob(state_, rdram, {}, mod_, files_, kLoad, true, used),
                  CodeLoadResult::Good);
        std::string error;
        ASSERT_EQ(recomp::mods::create_code_handle(state_, mod_, kBaseEvent, error), CodeLoadResult::Good) << error;

        // What linking does for this mod, by hand: no game sections here.
        const auto& context = mod_.recompiler_context;
        // The generated code already exists at this point; it takes the section addresses from the
        // handle when it runs.
        for (std::size_t i = 0; i < context.sections.size(); ++i)
            mod_.code_handle->set_section_address(i, mod_.section_addresses[i]);
        // In the order of the mod's imports, since both are indexed by i. The name check in the
        // loop shows when that order has changed, which would bind the wrong host function.
        const ModFunctionHandle served[] = {ModFunctionHandle(&host_triple),
                                            ModFunctionHandle(&recomp::mods::recomphook_get_return_s32)};
        ASSERT_EQ(context.imports.size(), 2u);
        for (std::size_t i = 0; i < context.imports.size(); ++i) {
            EXPECT_EQ(context.imports[i].name, i == 0 ? "host_triple" : "recomphook_get_return_s32");
            EXPECT_EQ(context.dependencies[context.imports[i].dependency_index], "*");
            mod_.code_handle->set_imported_function(i, served[i]);
        }
        ASSERT_EQ(mod_.code_handle->resolve_reference_symbols(context, error), CodeLoadResult::Good) << error;
        // The table is sized before any flag or callback is stored under a slot number.
        recomp::mods::resize_hook_slots(state_.hook_slots.size());
        for (const auto& hook : context.hooks) {
            // A slot is keyed by section ROM address, function address and whether the hook runs
            // at return, so an entry hook and a return hook on one function get different slots.
            // at() throws if the loader registered no such slot.
            const uint64_t slot = state_.hook_slots.at({hook.section_rom, hook.function_vram, (hook.flags & 1) != 0});
            recomp::mods::set_hook_slot_flag(slot, (hook.flags & 1) != 0);
            recomp::mods::add_hook_callback(slot, kModIndex, mod_.code_handle->get_function_handle(hook.function_index));
        }
        // An event's slot is kBaseEvent plus its number within the mod, so the table has to reach
        // that far beyond the mod's own count.
        recomp::mods::resize_event_slots(state_.event_total + kBaseEvent);
        recomp::mods::add_event_callback(kBaseEvent + mod_.events.at("value_reported"), kModIndex,
                                         ModFunctionHandle(&on_value_reported));
        // The list is global and would still hold the values of an earlier test.
        g_reported.clear();
    }
    // The hook and event tables outlive the fixture. They hold pointers to the mod's generated
    // code, so they are emptied before mod_ is destroyed.
    void TearDown() override {
        recomp::mods::clear_hooks();
        recomp::mods::clear_event_callbacks();
        recomp::mods::resize_hook_slots(0);
        recomp::mods::resize_event_slots(0);
        // There is no handle when SetUp stopped before making one, and then no function to
        // unregister.
        if (!mod_.code_handle) return;
        const auto& context = mod_.recompiler_context;
        // Lookup by guest address would otherwise keep pointers into code that goes away with the
        // handle.
        for (std::size_t i = 0; i < context.functions.size(); ++i)
            recomp::unregister_function_at_vram(address_of(context.functions[i].name),
                                                mod_.code_handle->get_function_handle(i).function());
    }

    // An unknown name marks the test as failed and gives 0, so the caller goes on with a valid
    // index.
    std::size_t index_of(const std::string& name) const {
        const auto& functions = mod_.recompiler_context.functions;
        for (std::size_t i = 0; i < functions.size(); ++i)
            if (functions[i].name == name) return i;
        ADD_FAILURE() << "no function " << name;
        return 0;
    }
    // The function's guest address where the loader placed it.
    uint32_t address_of(const std::string& name) const {
        const auto& context = mod_.recompiler_context;
        const auto& f = context.functions[index_of(name)];
        // Moves the link address by the distance its section moved: a function linked at
        // 0x80000040, in a section linked at 0x80000000 and placed at 0x81000000, is at
        // 0x81000040.
        return mod_.section_addresses[f.section_index] - context.sections[f.section_index].ram_addr + f.vram;
    }
    // Calls the mod's function with up to two arguments; its s32 result.
    int32_t call(const std::string& name, uint32_t x = 0, uint32_t y = 0) {
        // Registers start afresh on every call, so what one call leaves for the next, such as a
        // counter, is in guest memory.
        ctx_ = GuestContext{};
        set_fr0(&ctx_);
        ctx_.gpr[sp] = sx(kStackTop);
        ctx_.gpr[a0] = sx(x);
        ctx_.gpr[a1] = sx(y);
        mod_.code_handle->get_function_handle(index_of(name)).function()(rdram, &ctx_);
        return int32_t(ctx_.gpr[v0]);
    }

    recomp::mods::ModCodeState state_;
    recomp::mods::ModCodeEntry mod_;
    recomp::mods::ModCodeFiles files_;
    GuestContext ctx_{};
};

TEST_F(BuiltMod, TheSymbolDataNamesWhatTheDescriptionDeclares) {
    const auto& c = mod_.recompiler_context;
    ASSERT_GE(c.sections.size(), 3u);  // code, constants, data (and its zero tail)
    EXPECT_EQ(c.sections[0].ram_addr, 0x80000000u);
    EXPECT_EQ(c.sections[0].file_offset, 0u);
    EXPECT_EQ(c.event_symbols, std::vector<std::string>{"value_reported"});
    EXPECT_EQ(mod_.code_exports.size(), 2u);
    EXPECT_EQ(mod_.code_exports.at("add"), index_of("add"));
    EXPECT_EQ(mod_.code_exports.at("twice"), index_of("twice"));
    ASSERT_EQ(c.replacements.size(), 1u);
    EXPECT_EQ(c.replacements[0].function_index, index_of("times_five"));
    EXPECT_EQ(c.replacements[0].section_rom, 0x200000u);
    EXPECT_EQ(c.replacements[0].function_vram, 0x002F0000u);
    EXPECT_EQ(c.replacements[0].flags, 0u);
    ASSERT_EQ(c.hooks.size(), 2u);
    EXPECT_EQ(c.hooks[0].function_index, index_of("on_entry"));
    EXPECT_EQ(c.hooks[0].flags, 0u);
    EXPECT_EQ(c.hooks[1].function_index, index_of("on_return"));
    EXPECT_EQ(c.hooks[1].flags, recomp::mods::kHookAtReturn);
    // Relocations of every kind the loader and the live recompiler apply.
    std::vector<int> types(7, 0);
    bool import_call = false, event_call = false;
    for (const auto& s : c.sections)
        for (const auto& r : s.relocs) {
            // The bound keeps an unknown type from indexing past the counters. Types 5 and 6 are
            // the upper and lower address halves, 4 is a jump target and 2 a whole 32-bit word.
            if (r.type < types.size()) ++types[r.type];
            // Calls to imports and events have no section of the mod as target; they carry a
            // reserved section number instead.
            import_call |= r.target_section == recomp::mods::kSectionImport && r.type == 4;
            event_call |= r.target_section == recomp::mods::kSectionEvent && r.type == 4;
        }
    EXPECT_GT(types[2], 0);
    EXPECT_GT(types[4], 0);
    EXPECT_GT(types[5], 0);
    EXPECT_GT(types[6], 0);
    EXPECT_TRUE(import_call);
    EXPECT_TRUE(event_call);
    EXPECT_EQ(mod_.section_addresses[0], kLoad);
}

TEST_F(BuiltMod, FunctionsReturnTheirResults) {
    struct Case {
        const char* function;
        uint32_t x, y;
        int32_t result;
    };
    // The second row needs wrapping addition: 0x7FFFFFFF + 1 is 0x80000000, the lowest s32.
    const Case cases[] = {
        {"add", 2, 3, 5},
        {"add", 0x7FFFFFFFu, 1, int32_t(0x80000000u)},
        {"add", uint32_t(-10), 4, -6},
        {"twice", 21, 0, 42},
        {"twice", uint32_t(-8), 0, -16},
        {"times_five", 9, 0, 45},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.function, c.x, c.y), c.result) << c.function << " " << c.x;
}

TEST_F(BuiltMod, AFunctionCallsAnotherOfTheMod) {
    for (int32_t x : {0, 5, -7, 1 << 20}) EXPECT_EQ(call("twice_plus_one", uint32_t(x)), 2 * x + 1) << x;
}

// For -3, host_triple returns -9 and the mod adds 1, giving -8.
TEST_F(BuiltMod, AnImportIsServedByAHostFunction) {
    for (int32_t x : {0, 4, -3}) EXPECT_EQ(call("triple_plus_one", uint32_t(x)), 3 * x + 1) << x;
}

TEST_F(BuiltMod, AnEventReachesRecompTriggerEventWithTheBaseIndexAdded) {
    // The mod adds 1 before it triggers the event, so 41 is reported as 42 and -2 as -1. The
    // callback sits only in the slot with kBaseEvent added; without the base nothing would be
    // recorded.
    call("report", 41);
    call("report", uint32_t(-2));
    EXPECT_EQ(g_reported, (std::vector<uint32_t>{42, uint32_t(-1)}));
}

TEST_F(BuiltMod, GlobalsAreReachedThroughAddressHalvesAtTheLoadAddress) {
    // The total starts at 40: adding 2 gives 42, and adding 8 to the stored 42 gives 50.
    EXPECT_EQ(call("add_to_total", 2), 42);
    EXPECT_EQ(call("add_to_total", 8), 50);
    // The variable lives in the placed data section, not at its link address.
    const auto& c = mod_.recompiler_context;
    bool found = false;
    // Starts after section 0, the code, and looks through every word of the other placed sections
    // for the 50 just stored.
    for (std::size_t i = 1; i < c.sections.size(); ++i) {
        const uint32_t start = mod_.section_addresses[i];
        for (uint32_t b = 0; b < c.sections[i].size; b += 4) {
            const uint32_t p = (start + b) - 0x80000000u;
            // Guest bytes are stored with the offset's low two bits flipped, so the most
            // significant byte of the word at p is at p ^ 3. For p = 0x1000000 the four bytes are
            // read from offsets 3, 2, 1 and 0 beyond it.
            const uint32_t word = uint32_t(rdram[p ^ 3]) << 24 | uint32_t(rdram[(p + 1) ^ 3]) << 16 |
                                  uint32_t(rdram[(p + 2) ^ 3]) << 8 | rdram[(p + 3) ^ 3];
            found |= word == 50;
        }
    }
    EXPECT_TRUE(found);
    const int32_t primes[] = {3, 5, 7, 11};  // constants in their own section
    // Indexes 4 and 5 wrap around to the first two constants, 3 and 5.
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(call("prime", i), primes[i & 3]) << i;
}

TEST_F(BuiltMod, AFunctionPointerCallFindsTheModFunctionThroughGetFunction) {
    // call_through adds 1000 to what the pointed-to function returns: 1000 + 2 * 6. The pointer
    // must be the placed address, as functions are looked up by where they were loaded.
    EXPECT_EQ(call("call_through", address_of("twice"), 6), 1012);
    EXPECT_EQ(call("call_through", address_of("times_five"), 3), 1015);
    // A table of function addresses: 32-bit words the loader relocated.
    EXPECT_EQ(call("apply", 0, 4), 9);
    // This is 5 * 4 + 1, against 2 * 4 + 1 for index 0, so the index does pick another function.
    EXPECT_EQ(call("apply", 1, 4), 21);
}

TEST_F(BuiltMod, TheReplacementRunsItsEntryAndReturnHooksWithTheirSlots) {
    EXPECT_EQ(call("entries"), 0);
    EXPECT_EQ(call("times_five", 7), 35);
    EXPECT_EQ(call("entries"), 1);
    EXPECT_EQ(call("return_seen"), 35);  // recomphook_get_return_s32 read v0 before the return
    // A second call with another value shows that the return hook sees the current result and that
    // the entry hook runs once per call.
    EXPECT_EQ(call("times_five", uint32_t(-4)), -20);
    EXPECT_EQ(call("entries"), 2);
    EXPECT_EQ(call("return_seen"), -20);
    // Only the replacement carries hooks.
    EXPECT_EQ(call("twice", 1), 2);
    EXPECT_EQ(call("entries"), 2);
}

}  // namespace
