/*
 * Builds a tiny mod by hand, as MIPS words with their relocations, and has
 * LiveRecompilerCodeHandle recompile it. The handle compiles in its constructor; section addresses
 * and imports are set afterwards, references are resolved, and only then is a function called. One
 * test runs the linked code and checks registers and recorded events. The others damage the same
 * mod in one place and check which stage refuses it and with what message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "live_kit.h"
#include "mods/code/live_recompiler_code_handle.h"

namespace {

using namespace livekit;
using recomp::mods::ModContext;
using recomp::mods::ModRelocation;

constexpr uint32_t kLink = 0x80000000u;  // the mod's link-time address of section 0

std::vector<uint32_t> g_events;
void record_event(uint8_t*, GuestContext*, uint32_t e) { g_events.push_back(e); }
// Works on v1, as the mod's second function does, so the sum there shows that both calls ran.
void import_adds_hundred(uint8_t*, GuestContext* ctx) { ctx->gpr[v1] += 100; }

// Guest code is big-endian, so each word is stored with its most significant byte first.
void put_words(std::vector<uint8_t>& image, const std::vector<uint32_t>& words) {
    const auto bytes = big_endian(words);
    image.insert(image.end(), bytes.begin(), bytes.end());
}

// Two functions in one section: the first loads its section's address plus
// 0x9040 with a lui/addiu pair, calls the second, an import and event 1.
ModContext two_function_mod() {
    ModContext c;
    std::vector<uint32_t> f0 = {I(15, 0, v0, 0),   I(9, v0, v0, 0),  // lui/addiu: relocated halves
                                J(3, kLink + 0x40), kNop,             // jal f1 (own section)
                                J(3, 0),            kNop,             // jal import 0
                                J(3, 0),            kNop,             // jal event 1
                                kReturn,            kNop};
    while (f0.size() < 16) f0.push_back(kNop);
    // Padding the first function to 16 words puts this one at 16 * 4 = 0x40, the offset that the
    // jal, its relocation and the function table use.
    const std::vector<uint32_t> f1 = {I(9, v1, v1, 5), kReturn, kNop, kNop};
    put_words(c.code_image, f0);
    put_words(c.code_image, f1);
    recomp::mods::ModSection s;
    s.file_offset = 0;
    s.ram_addr = kLink;
    s.size = uint32_t(c.code_image.size());
    // Each entry gives the instruction's address, the target's offset, its section, the relocation
    // type, and whether the target belongs to the base game. For an import or event the offset is
    // its index, so the last entry means event 1.
    s.relocs = {
        ModRelocation{kLink + 0, 0x9040, 0, 5, false},
        ModRelocation{kLink + 4, 0x9040, 0, 6, false},
        ModRelocation{kLink + 8, 0x40, 0, 4, false},
        ModRelocation{kLink + 16, 0, recomp::mods::kSectionImport, 4, false},
        ModRelocation{kLink + 24, 1, recomp::mods::kSectionEvent, 4, false},
    };
    c.sections.push_back(s);
    c.functions = {{kLink, 0, "first"}, {kLink + 0x40, 0, "second"}};
    return c;
}

recomp::mods::ModRuntimeEntryPoints entry_points(uint32_t base_event) {
    recomp::mods::ModRuntimeEntryPoints e;
    e.base_event_index = base_event;
    e.recomp_trigger_event = &record_event;
    e.get_function = test_runtime().get_function;
    e.cop0_status_read = test_runtime().status_read;
    e.cop0_status_write = test_runtime().status_write;
    e.do_break = test_runtime().do_break;
    // Static, because the entry points keep a pointer to it after this function has returned.
    static uint32_t base_sections[4] = {};
    e.reference_section_addresses = base_sections;
    return e;
}

TEST(LiveRecompilerCodeHandle, RecompiledFunctionsCallEachOtherImportsAndEventsAndReadTheirSectionAddress) {
    Calls calls;
    // The runtime stubs record into this local object, so the pointer is reset before the test
    // ends.
    current_calls() = &calls;
    g_events.clear();
    const ModContext context = two_function_mod();
    recomp::mods::LiveRecompilerCodeHandle handle(context, entry_points(40), {}, {}, {}, false);
    ASSERT_TRUE(handle.is_loaded()) << handle.recompile_error();
    EXPECT_EQ(handle.get_api_version(), 1u);
    EXPECT_EQ(handle.get_base_event_index(), 40u);
    handle.set_section_address(0, 0x81230000u);  // after the code was made
    handle.set_imported_function(0, recomp::mods::ModFunctionHandle(&import_adds_hundred));
    std::string error;
    EXPECT_EQ(handle.resolve_reference_symbols(context, error), recomp::mods::CodeLoadResult::Good);
    GuestContext ctx = fresh_context(false);
    // The two functions neither load nor store, so they can run without guest memory.
    handle.get_function_handle(0).function()(nullptr, &ctx);
    // The low half 0x9040 counts as negative in addiu, so the upper half must be rounded up:
    // 0x81240000 - 0x6FC0 = 0x81239040.
    EXPECT_EQ(ctx.gpr[v0], uint64_t(int64_t(int32_t(0x81239040u))));
    // 5 from the second function and 100 from the import.
    EXPECT_EQ(ctx.gpr[v1], 105u);
    // The base event index 40 plus the mod's event 1.
    EXPECT_EQ(g_events, std::vector<uint32_t>{41});
    EXPECT_TRUE(calls.looked_up.empty());  // every call was bound at load
    // The mod has functions 0 and 1; an index past the end gives an empty handle.
    EXPECT_TRUE(handle.get_function_handle(2).empty());
    current_calls() = nullptr;
}

TEST(LiveRecompilerCodeHandle, AMissingBaseFunctionNamesItsSectionAndOffset) {
    ModContext context = two_function_mod();
    // Appended at the end, so the old entry for the same jal is still at index 2 when it is
    // erased.
    context.sections[0].relocs.push_back(ModRelocation{kLink + 8, 0x40, 0x1b, 4, true});
    context.sections[0].relocs.erase(context.sections[0].relocs.begin() + 2);  // the jal now goes to the game
    recomp::mods::LiveRecompilerCodeHandle handle(context, entry_points(0), {}, {}, {}, false);
    // A call to the base game that has no target still compiles; the failure comes only when
    // references are resolved.
    ASSERT_TRUE(handle.is_loaded()) << handle.recompile_error();
    std::string error;
    EXPECT_EQ(handle.resolve_reference_symbols(context, error), recomp::mods::CodeLoadResult::InvalidReferenceSymbol);
    EXPECT_EQ(error, "section: 1b func offset: 0x40");
}

TEST(LiveRecompilerCodeHandle, AFunctionThatDoesNotRecompileLeavesTheHandleUnloaded) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*change)(ModContext&);
        const char* error;
    };
    // Byte 0x44 is the first of the second function's return instruction, which turns 0x03E00008
    // into 0xECE00008. Address kLink + 12 holds a nop, where an upper-half relocation has no lui
    // to change. Cutting the image to 0x48 bytes leaves two of the second function's four words,
    // while the section still claims 0x50.
    const Case cases[] = {
        {"unknown word", [](ModContext& c) { c.code_image[0x44] = 0xEC; }, "unknown instruction 0xECE00008 at 0x80000044"},
        {"call into a function's middle", [](ModContext& c) { c.sections[0].relocs[2].target_offset = 0x44; },
         "a call into section 0 at 0x44, where no function starts"},
        {"relocation on the wrong instruction", [](ModContext& c) { c.sections[0].relocs[0].address = kLink + 12; },
         "relocation of type 5 does not fit the instruction at 0x8000000C"},
        {"function beyond the code file", [](ModContext& c) { c.code_image.resize(0x48); },
         "function 1 lies outside its section or the code file"},
    };
    for (const Case& c : cases) {
        ModContext context = two_function_mod();
        c.change(context);
        recomp::mods::LiveRecompilerCodeHandle handle(context, entry_points(0), {}, {}, {}, false);
        // A failed compile does not throw: the constructor finishes, and the handle keeps the
        // reason in recompile_error().
        EXPECT_FALSE(handle.is_loaded()) << c.name;
        EXPECT_EQ(handle.recompile_error(), c.error) << c.name;
    }
}

}  // namespace
