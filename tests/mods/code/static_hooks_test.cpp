// Hooks on the game's own functions: the hooked functions are gathered from
// the section table, rebuilt from the MIPS code in a code image with their
// hook calls, and a jump over each static function leads to its rebuilt copy
// until unloading puts the function back.
#include "mods/code/static_hooks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "guest_memory_fixture.h"
#include "mods/code/hook_tables.h"
#include "runtime/lookup/code_sections.h"

using namespace recomp::mods;
using recomp::ModLoadProblem;

namespace {

// The game's stand-ins. Each static function answers differently from its
// MIPS code, so a call tells which of the two ran. Long enough for the jump.
[[gnu::noipa]] void static_counting(uint8_t*, GuestContext* ctx) {
    // The volatile local keeps the store, load and addition in the compiled body instead of
    // letting it fold to one constant. The answer is 0x5700 + 0x57 = 0x5757 whatever a0 holds,
    // while the MIPS code answers a0 + 7, so the two can't be confused.
    volatile uint32_t v = 0x5700;
    v = v + 0x57;
    set_v0(ctx, v);
}
[[gnu::noipa]] void static_second(uint8_t*, GuestContext* ctx) {
    volatile uint32_t v = 0x2200;
    v = v + 0x22;
    set_v0(ctx, v);
}
[[gnu::noipa]] void static_empty(uint8_t*, GuestContext* ctx) {
    volatile uint32_t v = 0x1100;
    v = v + 0x11;
    set_v0(ctx, v);
}
[[gnu::noipa]] void static_far_first(uint8_t*, GuestContext* ctx) {
    volatile uint32_t v = 0x3300;
    v = v + 0x33;
    set_v0(ctx, v);
}
[[gnu::noipa]] void static_far_second(uint8_t*, GuestContext* ctx) {
    volatile uint32_t v = 0x4400;
    v = v + 0x44;
    set_v0(ctx, v);
}

// An offset within the section counts from both bases: the second function at 0x40 is read from
// the image at 0x1040 and is named in hook requests by its address 0x80000440.
constexpr uint32_t kCodeRom = 0x1000, kCodeRam = 0x80000400;  // section 0: real code in the image
constexpr uint32_t kCountingVram = kCodeRam, kSecondVram = kCodeRam + 0x40, kEmptyVram = kCodeRam + 0x80;
constexpr uint32_t kFarRom = 0x2000, kFarRam = 0x80001400;  // section 1: relocations, never built
// The MIPS words below build this address in two parts, 0x80320000 from the lui and 0x10 in the
// load and the store, so the constant and those words have to change together.
constexpr uint32_t kCounter = 0x80320010;                     // the word the counting code counts in

// The counting function: counts its calls in kCounter and returns a0 + 7.
//   lui t0,0x8032; lw t1,0x10(t0); addiu t1,t1,1; sw t1,0x10(t0); jr ra; addiu v0,a0,7
const std::vector<uint32_t> kCountingCode = {0x3C088032, 0x8D090010, 0x25290001, 0xAD090010,
                                             0x03E00008, 0x24820007, 0,          0};
// The second function returns a0 + 100: jr ra; addiu v0,a0,100
const std::vector<uint32_t> kSecondCode = {0x03E00008, 0x24820064, 0, 0};

// Each entry gives the static function, its offset in the section and its size in bytes. The sizes
// 0x20 and 0x10 match the eight and four words of the code vectors above; the size 0 of the third
// makes a hook on it fail as not hookable.
const CodeFunction kCodeFunctions[] = {{static_counting, 0x00, 0x20}, {static_second, 0x40, 0x10}, {static_empty, 0x80, 0}};
const CodeFunction kFarFunctions[] = {{static_far_first, 0x00, 0x20}, {static_far_second, 0x40, 0x20}};
// The offsets probe the limits of the two far functions, which cover 0x00 to 0x1F and 0x40 to
// 0x5F. 0x04 belongs to the first and 0x44 to the second; 0x30 lies in the gap between them and
// 0x60 just past the second, so neither of these may be collected.
const CodeRelocation kFarRelocations[] = {{0x04, 0x40, 0, 4}, {0x30, 0x10, 0, 5}, {0x44, 0x14, 0, 6}, {0x60, 0, 0, 4}};
CodeSection g_sections[] = {
    {kCodeRom, kCodeRam, 0x100, 0, kCodeFunctions, 3, nullptr, 0, 0},
    {kFarRom, kFarRam, 0x100, 0, kFarFunctions, 2, kFarRelocations, 4, 1},
};

// Hook callbacks are plain functions without access to the fixture, so they report through this
// global. It outlives a test, which is why SetUp clears it.
std::vector<std::string> g_trace;

// Guest addresses from 0x80000000 map to the start of rdram, so kCounter is read at offset
// 0x320010. Reading the count inside a callback shows whether the body has already run.
uint32_t counter(uint8_t* rdram) {
    uint32_t v;
    std::memcpy(&v, rdram + (kCounter - 0x80000000u), 4);
    return v;
}
void on_entry(uint8_t* rdram, GuestContext* ctx) {
    g_trace.push_back("entry a0=" + std::to_string(gpr_u32(ctx, guest_reg::a0)) +
                      " count=" + std::to_string(counter(rdram)));
}
// The hooked function's result is requested before v0 is read, since the trace line is expected to
// show that result, such as 12 for a0 = 5.
void on_return(uint8_t* rdram, GuestContext* ctx) {
    recomphook_get_return_s32(rdram, ctx);
    g_trace.push_back("return v0=" + std::to_string(gpr_u32(ctx, guest_reg::v0)) +
                      " count=" + std::to_string(counter(rdram)));
}
void on_second(uint8_t*, GuestContext*) { g_trace.push_back("second"); }

using Window = std::array<uint8_t, 16>;
// Copies the first 16 bytes of a function's machine code, the part a jump overwrites. Equal
// windows before and after mean the function is as it was. The tests also compare a window
// directly with SavedJump::original, so the two must cover the same bytes.
Window window_of(GuestFunction* f) {
    Window w;
    std::memcpy(w.data(), reinterpret_cast<const void*>(f), w.size());
    return w;
}

void put_words(std::vector<uint8_t>& image, uint32_t at, const std::vector<uint32_t>& words) {
    for (uint32_t w : words) {
        // Writes the high byte first, the big-endian order of a cartridge image: 0x3C088032
        // becomes 3C 08 80 32. The shift is signed so that the loop can end at -8. The image isn't
        // grown here, so the caller must have sized it.
        for (int shift = 24; shift >= 0; shift -= 8) image[at++] = uint8_t(w >> shift);
    }
}

class StaticHooksTest : public GuestMemoryTest {
protected:
    // The section table has to be registered before the map from ROM address to section index is
    // taken. The image's 0x3000 bytes reach past both sections, and its unwritten part stays zero.
    // Hooks and trace are global and may hold entries of an earlier test. The windows are taken
    // last, while no jump is in place, as the reference for every later comparison.
    void SetUp() override {
        GuestMemoryTest::SetUp();
        recomp::register_code_sections({g_sections, std::size(g_sections), std::size(g_sections)}, {});
        recomp::reset_code_sections();
        sections = recomp::get_section_rom_index_map();
        image.assign(0x3000, 0);
        put_words(image, kCodeRom, kCountingCode);
        put_words(image, kCodeRom + 0x40, kSecondCode);
        clear_hooks();
        g_trace.clear();
        for (GuestFunction* f : {static_counting, static_second, static_empty}) originals.push_back(window_of(f));
    }
    // The jumps are written into this process's own code and would outlast the fixture. Without
    // the unload, the next SetUp would record a jump as the original bytes.
    void TearDown() override { unload_mod_code(state); }

    // Hook slots 0 (entry) and 1 (return) of the counting function, 2 (entry) of the second.
    void add_callbacks() {
        // The slots must exist before they are addressed by number. The flag set on slot 1 marks
        // it as a return hook and has to agree with the requests, whose third field is true
        // wherever they name slot 1.
        resize_hook_slots(3);
        set_hook_slot_flag(1, true);
        add_hook_callback(0, 0, ModFunctionHandle(on_entry));
        add_hook_callback(1, 0, ModFunctionHandle(on_return));
        add_hook_callback(2, 0, ModFunctionHandle(on_second));
    }
    // Takes the requests by value because sorting reorders them in place. Tests can therefore list
    // them in any order, while the rebuild receives them sorted.
    std::vector<ModLoadProblem> rebuild(std::vector<HookRequest> requests, const PatchedFunctionMap& patched = {}) {
        sort_hook_requests(requests);
        return rebuild_hooked_functions(state, requests, sections, patched, image);
    }
    // Calls through the static function's own address, as the game does, so an installed jump
    // decides which code answers. Each call starts from a zeroed context; only guest memory, and
    // with it the counter, carries over between calls.
    uint32_t call(GuestFunction* f, uint32_t a0) {
        GuestContext ctx{};
        set_fr1(&ctx);
        ctx.gpr[guest_reg::a0] = a0;
        f(rdram, &ctx);
        return gpr_u32(&ctx, guest_reg::v0);
    }
    bool static_code_untouched() {
        return window_of(static_counting) == originals[0] && window_of(static_second) == originals[1] &&
               window_of(static_empty) == originals[2];
    }

    // Holds the installed jumps with the bytes they replaced, and the rebuilt code they lead to.
    // Both have to last until unload_mod_code has put the functions back.
    ModCodeState state;
    SectionRomMap sections;
    std::vector<uint8_t> image;
    // Kept in the order SetUp pushes them: counting, second, empty. The tests index it by these
    // positions.
    std::vector<Window> originals;
};

std::string lines(const std::vector<ModLoadProblem>& problems) {
    std::string text;
    // One line for each problem, so a whole list compares as text. Problems with the game's own
    // functions carry an empty mod id, which is why the expected lines start with "|5|".
    for (const ModLoadProblem& p : problems)
        text += p.mod_id + "|" + std::to_string(static_cast<int>(p.code)) + "|" + p.detail + "\n";
    return text;
}

TEST_F(StaticHooksTest, TheWalkOverTheSectionTable) {
    struct Case {
        const char* name;
        std::vector<HookRequest> requests;
        std::string problems;
        std::size_t sections, functions;
        std::vector<uint32_t> relocation_offsets;
        // Both maps go from a function's index in the set to its hook slot. {{0, 4}} says that the
        // set's first function uses slot 4; the index isn't an address or a position in the
        // section table.
        std::unordered_map<uint32_t, uint64_t> entry_hooks, return_hooks;
    };
    // The successful cases use slot numbers that differ from the function indices where the two
    // could be mixed up, such as 4 and 9 for function 0. In the last case the address lies below
    // the section's start: 0x00000400 - 0x80000400 wraps to 0x80000000 as an unsigned offset,
    // which must not match a function.
    const Case cases[] = {
        {"no requests", {}, "", 0, 0, {}, {}, {}},
        {"an entry and a return hook on one function: one function in both maps",
         {{kCodeRom, kCountingVram, false, 4}, {kCodeRom, kCountingVram, true, 9}},
         "", 1, 1, {}, {{0, 4}}, {{0, 9}}},
        {"two functions of one section share it; each brings the relocations in its range",
         {{kFarRom, kFarRam, false, 0}, {kFarRom, kFarRam + 0x40, true, 1}},
         "", 1, 2, {0x04, 0x44}, {{0, 0}}, {{1, 1}}},
        {"two sections",
         {{kCodeRom, kSecondVram, false, 3}, {kFarRom, kFarRam + 0x40, false, 5}},
         "", 2, 2, {0x44}, {{0, 3}, {1, 5}}, {}},
        {"a section the table lacks",
         {{kCodeRom, kCountingVram, false, 0}, {0x3000, 0x80002400, false, 1}},
         "|5|Function to be hooked does not exist:section: 0x3000 func: 0x80002400\n", 0, 0, {}, {}, {}},
        {"a function the section lacks",
         {{kCodeRom, kCodeRam + 0x20, false, 0}},
         "|5|Function to be hooked does not exist:section: 0x1000 func: 0x80000420\n", 0, 0, {}, {}, {}},
        {"a function of size 0",
         {{kCodeRom, kEmptyVram, true, 0}},
         "|5|Function is not hookable:section: 0x1000 func: 0x80000480\n", 0, 0, {}, {}, {}},
        {"an address below the section's",
         {{kCodeRom, 0x00000400, false, 0}},
         "|5|Function to be hooked does not exist:section: 0x1000 func: 0x00000400\n", 0, 0, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HookRebuildSet set;
        std::vector<HookRequest> requests = c.requests;
        sort_hook_requests(requests);
        EXPECT_EQ(lines(collect_hooked_base_functions(requests, sections, {}, set)), c.problems);
        // After a problem the contents of the set aren't specified here, so only the message is
        // compared.
        if (!c.problems.empty()) continue;
        EXPECT_EQ(set.sections.size(), c.sections);
        EXPECT_EQ(set.functions.size(), c.functions);
        EXPECT_EQ(set.static_functions.size(), c.functions);
        std::vector<uint32_t> offsets;
        for (const auto& r : set.relocations) offsets.push_back(r.offset);
        EXPECT_EQ(offsets, c.relocation_offsets);
        EXPECT_EQ(set.entry_hooks, c.entry_hooks);
        EXPECT_EQ(set.return_hooks, c.return_hooks);
        EXPECT_TRUE(set.patched_hooks.empty());
    }
    // And what a walk of the far section keeps of each function and relocation.
    HookRebuildSet set;
    // Requests just the second far function, so that its place in the set (0) differs from its
    // place in the section (1) and a mix-up of the two would show.
    collect_hooked_base_functions({{kFarRom, kFarRam + 0x40, false, 0}}, sections, {}, set);
    ASSERT_EQ(set.sections.size(), 1u);
    EXPECT_EQ(set.sections[0].rom, kFarRom);
    EXPECT_EQ(set.sections[0].ram, kFarRam);
    EXPECT_EQ(set.sections[0].source_section, 1);
    EXPECT_TRUE(set.sections[0].relocatable);
    EXPECT_EQ(set.functions[0].offset, 0x40u);
    EXPECT_EQ(set.functions[0].size, 0x20u);
    EXPECT_EQ(set.static_functions[0], &static_far_second);
    ASSERT_EQ(set.relocations.size(), 1u);  // 0x60 is the function's end
    EXPECT_EQ(set.relocations[0].target_offset, 0x14u);
    EXPECT_EQ(set.relocations[0].type, 6u);
}

// A failed rebuild must leave nothing behind: no jump, no rebuilt code and unchanged machine code.
// This also holds when a valid request comes before the failing one, as in the second and fourth
// cases.
TEST_F(StaticHooksTest, FailedRebuildsLeaveTheGameCodeAsItWas) {
    struct Case {
        const char* name;
        std::vector<HookRequest> requests;
        std::string problems;
    };
    const Case cases[] = {
        {"no requests", {}, ""},
        {"a later request fails after a good one",
         {{kCodeRom, kCountingVram, false, 0}, {kCodeRom, kEmptyVram, false, 1}},
         "|5|Function is not hookable:section: 0x1000 func: 0x80000480\n"},
        {"a section the table lacks", {{0x3000, 0x80002400, false, 0}},
         "|5|Function to be hooked does not exist:section: 0x3000 func: 0x80002400\n"},
        {"a good request, then a section the table lacks",
         {{kCodeRom, kCountingVram, false, 0}, {kFarRom + 0x1000, kFarRam, false, 1}},
         "|5|Function to be hooked does not exist:section: 0x3000 func: 0x80001400\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines(rebuild(c.requests)), c.problems);
        EXPECT_TRUE(state.rebuilt_jumps.empty());
        EXPECT_FALSE(state.rebuilt_base_functions);
        EXPECT_TRUE(static_code_untouched());
    }

    // A function whose code lies beyond the image, and one whose words the
    // console's CPU has no instruction for: nothing is built.
    image.resize(kCodeRom + 0x10);
    // The image now ends at 0x1010, after four of the function's eight words. The section table
    // still accepts the function, so the failure comes from building it and not from looking it
    // up.
    EXPECT_EQ(lines(rebuild({{kCodeRom, kCountingVram, false, 0}})), "|5|Code mod loading internal error\n");
    EXPECT_TRUE(static_code_untouched());
    // Restores the full size first, so that this time only the unusable first word can cause the
    // failure.
    image.assign(0x3000, 0);
    put_words(image, kCodeRom, {0xEC000000, 0x03E00008, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(lines(rebuild({{kCodeRom, kCountingVram, false, 0}})), "|5|Code mod loading internal error\n");
    EXPECT_TRUE(static_code_untouched());
    EXPECT_TRUE(state.rebuilt_jumps.empty());
}

TEST_F(StaticHooksTest, OneCallRunsTheEntryCallbacksTheBodyThenTheReturnCallbacks) {
    add_callbacks();
    // The return hook is listed before the entry hook on purpose; the order in the trace must come
    // from the hook kinds, not from the list.
    ASSERT_EQ(lines(rebuild({{kCodeRom, kCountingVram, true, 1}, {kCodeRom, kCountingVram, false, 0}})), "");
    ASSERT_TRUE(state.rebuilt_base_functions);
    EXPECT_NE(window_of(static_counting), originals[0]);
    EXPECT_EQ(window_of(static_second), originals[1]);  // not hooked: untouched

    EXPECT_EQ(call(static_counting, 5), 12u);  // the image's code ran, not the stand-in
    // The counter places the callbacks around the body: it is still 0 at entry and already 1 at
    // return. The return value is 5 + 7 = 12.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"entry a0=5 count=0", "return v0=12 count=1"}));
    g_trace.clear();
    // A second call with a large unsigned argument: 0xFFFFFFF0 + 7 = 0xFFFFFFF7, which the trace
    // prints as 4294967287. The count goes on from 1, as guest memory isn't reset between calls.
    EXPECT_EQ(call(static_counting, 0xFFFFFFF0u), 0xFFFFFFF7u);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"entry a0=4294967280 count=1", "return v0=4294967287 count=2"}));
    EXPECT_EQ(call(static_second, 1), 0x2222u);
}

TEST_F(StaticHooksTest, HooksOnPatchedFunctionsAreRebuiltFromThePatchTable) {
    // This game's base program patches nothing, so its patch table is empty:
    // a hook on a function taken for patched cannot be served there.
    const PatchedFunctionMap patched = {{static_second, recomp::PatchedFunction{0, 0}}};
    // Functions are recognised as patched by their static address. The hook on the counting
    // function is collected as usual, while both hooks on static_second are set aside in
    // patched_hooks with their slots, without counting as a problem yet.
    HookRebuildSet set;
    EXPECT_EQ(lines(collect_hooked_base_functions({{kCodeRom, kCountingVram, false, 0}, {kCodeRom, kSecondVram, false, 2},
                                                   {kCodeRom, kSecondVram, true, 3}},
                                                  sections, patched, set)),
              "");
    EXPECT_EQ(set.functions.size(), 1u);
    ASSERT_EQ(set.patched_hooks.size(), 2u);
    EXPECT_EQ(set.patched_hooks[0].request.slot, 2u);
    EXPECT_EQ(set.patched_hooks[1].request.slot, 3u);

    add_callbacks();
    // The failure arises only when the hooks set aside are looked up in the patch table. As no
    // patch section matches, the message has 0xffffffff for both section and function.
    EXPECT_EQ(lines(rebuild({{kCodeRom, kCountingVram, false, 0}, {kCodeRom, kSecondVram, false, 2}}, patched)),
              "|5|Function to be hooked does not exist:section: 0xffffffff func: 0xffffffff\n");
    // The base function rebuilt before the patch walk failed is put back.
    EXPECT_TRUE(static_code_untouched());
    EXPECT_FALSE(state.rebuilt_base_functions);
    EXPECT_TRUE(patch_section_rom_map().empty());
    // Calls the patch walk directly with an empty section map. Here the message names the section
    // and address of the request itself.
    HookRebuildSet patch_set;
    EXPECT_EQ(lines(collect_hooked_patch_functions({{0x1000, kCodeRam, false, 0}}, {}, patch_set)),
              "|5|Function to be hooked does not exist:section: 0x1000 func: 0x80000400\n");
}

TEST_F(StaticHooksTest, UnloadingAndRebuildingPutTheGameCodeBackFirst) {
    add_callbacks();
    ASSERT_EQ(lines(rebuild({{kCodeRom, kCountingVram, false, 0}})), "");
    EXPECT_EQ(call(static_counting, 1), 8u);
    // Only the entry hook was requested, so slot 1 stays silent although its callback is
    // registered.
    EXPECT_EQ(g_trace.size(), 1u);

    // A second rebuild without an unload replaces the first: one jump, to the new code.
    ASSERT_EQ(lines(rebuild({{kCodeRom, kCountingVram, true, 1}, {kCodeRom, kSecondVram, false, 2}})), "");
    // Two functions are hooked now, and the counting function has one saved jump, not one for each
    // rebuild.
    EXPECT_EQ(state.rebuilt_jumps.size(), 2u);
    // The saved bytes must be the game's own. Had the second rebuild saved the first one's jump,
    // unloading would write back a jump into freed code.
    for (const SavedJump& saved : state.rebuilt_jumps)
        EXPECT_EQ(saved.original, saved.function == static_counting ? originals[0] : originals[1]);
    g_trace.clear();
    EXPECT_EQ(call(static_counting, 1), 8u);
    EXPECT_EQ(call(static_second, 1), 101u);
    // The counter reads 2 because the call before this rebuild already counted once. The entry
    // callback is missing, as the new requests replace the old ones and don't add to them.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"return v0=8 count=2", "second"}));

    // Unloading puts every function back and frees the rebuilt code.
    unload_mod_code(state);
    EXPECT_TRUE(static_code_untouched());
    EXPECT_TRUE(state.rebuilt_jumps.empty());
    EXPECT_FALSE(state.rebuilt_base_functions);
    EXPECT_EQ(call(static_counting, 1), 0x5757u);
    EXPECT_EQ(call(static_second, 1), 0x2222u);

    // Loaded again: the new code, with the new slots.
    add_callbacks();
    g_trace.clear();
    ASSERT_EQ(lines(rebuild({{kCodeRom, kCountingVram, false, 0}})), "");
    EXPECT_EQ(call(static_counting, 2), 9u);
    // A single entry line shows that the callbacks added before the unload are not run a second
    // time. The count is still 2 because unloading leaves guest memory alone.
    EXPECT_EQ(g_trace, (std::vector<std::string>{"entry a0=2 count=2"}));
}

TEST_F(StaticHooksTest, TheContextOfASet) {
    HookRebuildSet set;
    ASSERT_EQ(lines(collect_hooked_base_functions(
                  {{kCodeRom, kSecondVram, false, 0}, {kFarRom, kFarRam, false, 1}, {kFarRom, kFarRam + 0x40, false, 2}},
                  sections, {}, set)),
              "");
    // Turns the collected set into the form the recompiler reads. Functions of one section share
    // one context section, so three functions give two sections here.
    const ModContext context = build_patch_context(set, image);
    EXPECT_EQ(context.code_image, image);
    ASSERT_EQ(context.sections.size(), 2u);
    EXPECT_EQ(context.sections[0].file_offset, kCodeRom);
    EXPECT_EQ(context.sections[0].ram_addr, kCodeRam);
    EXPECT_EQ(context.sections[0].size, 0u);
    EXPECT_TRUE(context.sections[0].relocs.empty());
    ASSERT_EQ(context.sections[1].relocs.size(), 2u);
    // The set keeps relocations as offsets within the section, the context as guest addresses:
    // 0x80001400 + 0x04 = 0x80001404. The target stays an offset.
    EXPECT_EQ(context.sections[1].relocs[0].address, kFarRam + 0x04);
    EXPECT_EQ(context.sections[1].relocs[0].target_offset, 0x40u);
    EXPECT_EQ(context.sections[1].relocs[0].type, 4);
    EXPECT_EQ(context.sections[1].relocs[1].address, kFarRam + 0x44);
    EXPECT_TRUE(context.sections[1].relocs[1].reference_symbol);
    ASSERT_EQ(context.functions.size(), 3u);
    EXPECT_EQ(context.functions[0].vram, kSecondVram);
    EXPECT_EQ(context.functions[0].size, 0x10u);
    // Names come from the position in the whole set and not within a section, so they stay
    // distinct when several sections are involved: the second far function is number 2.
    EXPECT_EQ(context.functions[0].name, "patch_function_0");
    EXPECT_EQ(context.functions[2].vram, kFarRam + 0x40);
    EXPECT_EQ(context.functions[2].section_index, 1);
    EXPECT_EQ(context.functions[2].name, "patch_function_2");
}

}  // namespace
