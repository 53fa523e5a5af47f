/*
 * Loads and links the two test mods by hand through the shared fixture, then checks the running
 * result or the error that linking gives. In the working case a call to the game's function jumps
 * to colour.mod's replacement, which raises an event, and the listener's callback runs and calls
 * back into colour.mod's export. The failure tests change one part of a mod's data before it is
 * added, or after it is linked, and compare both the result code and its text. The final tests
 * cover call shims, which bind a fixed argument to a function.
 */
#include "mods/code/mod_linking.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "mod_code_fixture.h"
#include "mods/code/call_shim.h"
#include "runtime/lookup/guest_calls.h"
#include "runtime/os/events/console.h"
#include "runtime/os/events/runtime_callbacks.h"

using namespace recomp::mods;
using namespace mod_test;

namespace {

class ModLinkingTest : public ModCodeTest {};

// Copies the function's machine code from its host address. The window is longer than the jump, so
// it also shows whether bytes behind the jump were disturbed.
std::vector<uint8_t> first_bytes(GuestFunction* f) {
    const auto* p = reinterpret_cast<const uint8_t*>(f);
    return std::vector<uint8_t>(p, p + kReplacementWindow);
}

TEST_F(ModLinkingTest, AnOfflineModReplacesAGameFunctionRaisesItsEventAndReadsItsOption) {
    // Taken before anything is linked, as the reference for both the partial comparison and the
    // one after unloading.
    const std::vector<uint8_t> before = first_bytes(cartridge_colour);
    ASSERT_EQ(call(cartridge_colour), 0x123u);
    add(colour_entry(), colour_context(), colour_binary());
    ModCodeEntry& listener = add(listener_entry(), listener_context(), std::vector<uint8_t>(16, 0));
    std::string error;
    ASSERT_EQ(link_all(error), CodeLoadResult::Good) << error;

    // The option (0xFF00) plus the native library's 0x10000.
    EXPECT_EQ(call(cartridge_colour), 0x1FF00u);
    // The listener ran once on the event and called colour.mod's export.
    const uint32_t listener_data = listener.section_addresses[0];
    EXPECT_EQ(direct_u32(rdram, listener_data), 1u);
    EXPECT_EQ(direct_u32(rdram, listener_data + 4), 0xC0105u);
    // The new value shows up without linking again, so the replacement reads the option on each
    // call: 7 + 0x10000 = 0x10007.
    backend.colour = 7;
    EXPECT_EQ(call(cartridge_colour), 0x10007u);
    // Calls through a function pointer reach the mod's functions at their load addresses.
    EXPECT_EQ(call(get_function(kModLoad + 4)), 0x11u);
    // Bytes 12 to 15 stay as they were.
    const std::vector<uint8_t> patched = first_bytes(cartridge_colour);
    // 48 B8 starts an x86-64 move of a 64-bit constant into rax. With its 8-byte operand it takes
    // 10 of the jump's 12 bytes, and the other two are the jump through rax.
    EXPECT_EQ(patched[0], 0x48);
    EXPECT_EQ(patched[1], 0xB8);
    EXPECT_EQ(std::vector<uint8_t>(before.begin() + 12, before.end()),
              std::vector<uint8_t>(patched.begin() + 12, patched.end()));

    // Unloading has to undo the code patch as well as the tables. The slot tables become empty,
    // while the event total goes back to the base program's count and not to zero.
    unload_mod_code(state);
    EXPECT_EQ(first_bytes(cartridge_colour), before);
    EXPECT_EQ(call(cartridge_colour), 0x123u);
    EXPECT_EQ(hook_slot_count(), 0u);
    EXPECT_EQ(event_slot_count(), 0u);
    EXPECT_EQ(state.event_total, recomp::base_event_count());
    EXPECT_TRUE(state.loaded_mods.empty());
    EXPECT_TRUE(state.call_shims.empty());
}

// The death test matches what is written to stderr, and the brackets mark where the message begins
// and ends, including its final newline.
void print_message(const char* text) { std::fprintf(stderr, "[%s]", text); }

TEST_F(ModLinkingTest, CallingIntoAnAbsentOptionalDependencyIsFatalWithTheModsNames) {
    add(colour_entry(), colour_context(), colour_binary());
    ModCodeEntry& listener = add(listener_entry(), listener_context(), std::vector<uint8_t>(16, 0));
    std::string error;
    // An unmet optional import does not stop the link; the failure is put off until the function
    // is called.
    ASSERT_EQ(link_all(error), CodeLoadResult::Good) << error;
    // Function 1 of the listener is call_missing, which calls the import from absent.mod.
    GuestFunction* call_missing = listener.code_handle->get_function_handle(1).function();
    // The statement runs in a child process, so the console tables set up inside it and the exit
    // don't affect the tests that follow.
    EXPECT_EXIT(
        {
            consoleos::PortTables tables;
            tables.error.show_message = print_message;
            const consoleos::Console console(tables);
            call(call_missing);
        },
        ::testing::ExitedWithCode(1),
        "\\[Fatal error in mod \"Listener\": Called function \"absent_function\" in unmet optional dependency "
        "\"absent.mod\".\n\\]");
}

TEST_F(ModLinkingTest, TheSecondModReplacingAFunctionConflictsWithTheFirst) {
    add(colour_entry(), colour_context(), colour_binary());
    ModContext second = listener_context();
    // The force flag is set on purpose: it overrides a patch by the base program but not a
    // replacement by another mod.
    second.replacements = {ModReplacement{0, kGameSectionRom, kColourVram, kReplacementForce}};
    add(listener_entry(), second, std::vector<uint8_t>(16, 0));
    std::string error;
    EXPECT_EQ(link_all(error), CodeLoadResult::ModConflict);
    // The text names the mod that already holds the function, not the one that failed.
    EXPECT_EQ(error, "colour.mod");
}

TEST_F(ModLinkingTest, ReplacingWhatTheBaseProgramPatchedNeedsTheForceFlag) {
    // The map is keyed by the host function's address, so having an entry for cartridge_colour is
    // what marks it as patched.
    const PatchedFunctionMap patched{{cartridge_colour, recomp::PatchedFunction{0, 0}}};
    add(colour_entry(), colour_context(), colour_binary());
    std::string error;
    EXPECT_EQ(link_all(error, patched), CodeLoadResult::BaseRecompConflict);
    EXPECT_EQ(error, "section: 0x1000 func: 0x80000400");
    unload_mod_code(state);

    // Starts over within one test: the entries and their event bases are emptied together, as
    // link_all reads them by the same index. next_ is not reset, so the new copy loads behind the
    // old one.
    entries.clear();
    state.event_total = recomp::base_event_count();
    base_events_.clear();
    ModContext forced = colour_context();
    forced.replacements[0].flags = kReplacementForce;
    add(colour_entry(), forced, colour_binary());
    ASSERT_EQ(link_all(error, patched), CodeLoadResult::Good) << error;
    EXPECT_EQ(call(cartridge_colour), 0x1FF00u);
}

TEST_F(ModLinkingTest, LinkFailuresGiveTheirResultsAndTexts) {
    struct Case {
        const char* name;
        // Edits fresh copies of the data before the mods are added, so a case can't affect the
        // ones after it.
        std::function<void(ModContext& colour, ModContext& listener, ModCodeEntry& listener_entry)> change;
        CodeLoadResult want;
        std::string text;
    };
    const Case cases[] = {
        {"a missing replacement target", [](ModContext& c, ModContext&, ModCodeEntry&) { c.replacements[0].function_vram = 0x404; },
         CodeLoadResult::InvalidFunctionReplacement, "section: 0x1000 func: 0x00000404"},
        {"an import from an undeclared dependency",
         [](ModContext&, ModContext& l, ModCodeEntry& e) { e.dependency_index.erase("absent.mod"); l.dependencies[1] = "absent.mod"; },
         CodeLoadResult::InternalError, ""},  // the blob already refuses it (below)
        {"an import its provider lacks", [](ModContext&, ModContext& l, ModCodeEntry&) { l.imports[0].name = "nope"; },
         CodeLoadResult::InvalidImport, "colour.mod:nope"},
        {"a base export that does not exist", [](ModContext& c, ModContext&, ModCodeEntry&) { c.imports[0].name = "recomp_nothing"; },
         CodeLoadResult::InvalidImport, "*:recomp_nothing"},
        {"an event its provider lacks",
         [](ModContext&, ModContext& l, ModCodeEntry&) { l.dependency_events[0].event_name = "gone"; },
         CodeLoadResult::InvalidCallbackEvent, "colour.mod:gone"},
        {"a callback on an absent required dependency",
         [](ModContext&, ModContext& l, ModCodeEntry& e) {
             // Makes the missing mod required and points the callback at it. With the flag left at
             // true the same callback would just be skipped, as a later test shows.
             e.dependency_index["absent.mod"] = false;
             l.dependency_events[0].dependency_index = 1;
         },
         CodeLoadResult::InternalError, "Failed to find callback dependency while loading code: absent.mod"},
        {"a base event that does not exist",
         [](ModContext&, ModContext& l, ModCodeEntry&) {
             // The listener already has two dependencies, so the added "*" gets index 2. The event
             // exists in colour.mod but not in the base program.
             l.dependencies.push_back("*");
             l.dependency_events[0].dependency_index = 2;
         },
         CodeLoadResult::InvalidCallbackEvent, "*:colour_changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passed over here because this mistake can't get past add(), which expects the blob to
        // load. The next test makes the change after loading instead.
        if (std::string(c.name) == "an import from an undeclared dependency") continue;
        // SetUp runs once for the whole table, so each case clears away the mods of the one before
        // and goes back to the first load address.
        unload_mod_code(state);
        entries.clear();
        base_events_.clear();
        next_ = kModLoad;
        ModContext colour = colour_context(), listener = listener_context();
        ModCodeEntry le = listener_entry();
        c.change(colour, listener, le);
        add(colour_entry(), colour, colour_binary());
        add(std::move(le), listener, std::vector<uint8_t>(16, 0));
        std::string error;
        EXPECT_EQ(link_all(error), c.want);
        EXPECT_EQ(error, c.text);
    }
}

TEST_F(ModLinkingTest, AnImportFromAnUndeclaredDependencyIsAnInternalError) {
    add(colour_entry(), colour_context(), colour_binary());
    ModCodeEntry& listener = add(listener_entry(), listener_context(), std::vector<uint8_t>(16, 0));
    std::string error;
    ASSERT_EQ(link_all(error), CodeLoadResult::Good);
    listener.dependency_index.erase("absent.mod");  // as if the manifest had changed since the blob loaded
    // Resolves the listener alone, as mod 1. The import still names absent.mod, but without a
    // manifest entry it can't be treated as optional.
    EXPECT_EQ(resolve_imports_and_hooks(state, listener, 1, {}, lookup(), error), CodeLoadResult::InternalError);
    EXPECT_EQ(error, "Failed to find import dependency while loading code: absent.mod");
}

TEST_F(ModLinkingTest, ACallbackOnAnAbsentOptionalDependencyIsSkipped) {
    ModContext listener = listener_context();
    listener.dependency_events[0].dependency_index = 1;  // absent.mod, optional
    add(colour_entry(), colour_context(), colour_binary());
    ModCodeEntry& l = add(listener_entry(), listener, std::vector<uint8_t>(16, 0));
    std::string error;
    ASSERT_EQ(link_all(error), CodeLoadResult::Good) << error;
    call(cartridge_colour);
    // The replacement still raises its event, but no callback was registered for it, so the
    // listener's run count stays at zero.
    EXPECT_EQ(direct_u32(rdram, l.section_addresses[0]), 0u);
}

TEST_F(ModLinkingTest, AHookWithoutASlotFailsToRegister) {
    add(colour_entry(), colour_context(), colour_binary());
    ModCodeEntry& listener = add(listener_entry(), listener_context(), std::vector<uint8_t>(16, 0));
    std::string error;
    ASSERT_EQ(link_all(error), CodeLoadResult::Good);
    // Added after link_all, which sized the hook table from the hooks found during loading. There
    // were none, so this one has no slot to register in.
    listener.recompiler_context.hooks = {ModHook{0, kGameSectionRom, kOtherVram, 0}};
    EXPECT_EQ(resolve_imports_and_hooks(state, listener, 1, {}, lookup(), error), CodeLoadResult::InternalError);
    EXPECT_EQ(error, "Failed to register hook");
}

TEST_F(ModLinkingTest, ABaseExportWithModIndexGetsOneShimPerImportingMod) {
    ModContext colour = colour_context();
    ModContext listener = listener_context();
    listener.dependencies.push_back("*");
    // Turns the import from absent.mod into one from the base program, at index 2 of the extended
    // list.
    listener.imports[1] = ModImport{"recomp_get_config_u32", 2};
    add(colour_entry(), colour, colour_binary());
    add(listener_entry(), listener, std::vector<uint8_t>(16, 0));
    std::string error;
    ASSERT_EQ(link_all(error), CodeLoadResult::Good) << error;
    // One for colour.mod, one for listener.mod.
    EXPECT_EQ(state.call_shims.size(), 2u);
}

std::vector<uint64_t> g_arguments;
void record_argument(uint8_t*, GuestContext* ctx, uint64_t argument) {
    g_arguments.push_back(argument);
    ctx->gpr[guest_reg::v0] = argument;
}

TEST(CallShim, PassesItsFixedArgumentAndTheCallersContext) {
    std::string error;
    auto a = CallShim::create(record_argument, 3, error);
    // The second argument needs more than 32 bits: if it were cut short, 7 would arrive instead of
    // 0x500000007.
    auto b = CallShim::create(record_argument, 0x500000007ull, error);
    ASSERT_TRUE(a && b) << error;
    GuestContext ctx{};
    a->entry()(nullptr, &ctx);
    // The value written to v0 is read from the context passed to the entry, so the shim hands on
    // the caller's own context and not a copy.
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 3u);
    b->entry()(nullptr, &ctx);
    EXPECT_EQ(g_arguments, (std::vector<uint64_t>{3, 0x500000007ull}));
}

}  // namespace
