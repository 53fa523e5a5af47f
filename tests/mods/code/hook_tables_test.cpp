/*
 * Exercises the tables that map hook slots and event indices to mod callbacks, and the exports
 * through which a hook reads the return value of the function it hooked. Tables are sized first,
 * then filled, then sorted by mod order, and finally run with a guest context that must come back
 * unchanged. Because the context is restored, callbacks copy what they see into globals, which the
 * tests read afterwards. The tables are global as well, so the fixture empties them around each
 * test.
 */
#include "mods/code/hook_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/lookup/base_exports.h"
#include "runtime/os/events/console.h"
#include "runtime/os/events/runtime_callbacks.h"

using namespace recomp::mods;

namespace {

std::vector<int> g_ran;

template <int N>
void record(uint8_t*, GuestContext* ctx) {
    g_ran.push_back(N);
    ctx->gpr[guest_reg::v0] = 5;  // callbacks may scribble; run_hook restores
    ctx->fpr[3].u64 = 0xDEAD;
}

GuestContext fresh_context() {
    GuestContext ctx{};
    // A different value in each register, so that a register lost or swapped during the restore is
    // noticed.
    for (int i = 0; i < 32; ++i) ctx.gpr[i] = 0x1000 + i;
    set_fr1(&ctx);
    return ctx;
}

class HookTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_hooks();
        clear_event_callbacks();
        g_ran.clear();
    }
    void TearDown() override {
        clear_hooks();
        clear_event_callbacks();
    }
};

// Mod index -> order position; mod 9 has none (-1) and sorts last.
int64_t order_of(uint64_t mod) {
    // The default of -1 is lower than the other positions, yet such mods must run last, so a plain
    // ascending sort would be wrong.
    switch (mod) {
    case 10: return 2;
    case 11: return 0;
    case 12: return 1;
    default: return -1;
    }
}

TEST_F(HookTablesTest, CallbacksRunInModOrderAtEntryAndReversedBeforeReturn) {
    resize_hook_slots(2);
    // Marks slot 1 as a return hook; slot 0 stays an entry hook.
    set_hook_slot_flag(1, true);
    for (uint64_t slot : {0u, 1u}) {
        add_hook_callback(slot, 9, ModFunctionHandle(record<9>));
        add_hook_callback(slot, 10, ModFunctionHandle(record<10>));
        add_hook_callback(slot, 11, ModFunctionHandle(record<11>));
        add_hook_callback(slot, 12, ModFunctionHandle(record<12>));
    }
    sort_hooks_by_mod_order(order_of);
    GuestContext ctx = fresh_context();
    run_hook(nullptr, &ctx, 0);
    // The positions are 11 at 0, 12 at 1, 10 at 2 and 9 at none, although 9 was added first. The
    // return slot below gives the exact reverse, so the mod that ran first at entry runs last on
    // the way out.
    EXPECT_EQ(g_ran, (std::vector<int>{11, 12, 10, 9}));
    g_ran.clear();
    run_hook(nullptr, &ctx, 1);
    EXPECT_EQ(g_ran, (std::vector<int>{9, 10, 12, 11}));
}

TEST_F(HookTablesTest, RunHookLeavesTheContextAsItWasAtEntry) {
    resize_hook_slots(1);
    add_hook_callback(0, 0, ModFunctionHandle(record<1>));
    add_hook_callback(0, 0, ModFunctionHandle(record<2>));
    GuestContext ctx = fresh_context();
    const GuestContext before = ctx;
    run_hook(nullptr, &ctx, 0);
    // Compares the whole context, floating-point registers included, because the callbacks change
    // both kinds.
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    // Without a sort, callbacks run in the order they were added.
    EXPECT_EQ(g_ran, (std::vector<int>{1, 2}));
}

TEST_F(HookTablesTest, ResizeKeepsOrDropsSlotsAndClearEmpties) {
    resize_hook_slots(3);
    add_hook_callback(2, 0, ModFunctionHandle(record<1>));
    resize_hook_slots(3);
    GuestContext ctx = fresh_context();
    run_hook(nullptr, &ctx, 2);
    EXPECT_EQ(g_ran, std::vector<int>{1});
    // Shrinking discards slot 2 with its callback, so growing again must not bring it back.
    resize_hook_slots(2);
    resize_hook_slots(3);
    g_ran.clear();
    run_hook(nullptr, &ctx, 2);  // the slot came back empty
    EXPECT_TRUE(g_ran.empty());
    clear_hooks();
    EXPECT_EQ(hook_slot_count(), 0u);
    resize_event_slots(4);
    EXPECT_EQ(event_slot_count(), 4u);
    clear_event_callbacks();
    EXPECT_EQ(event_slot_count(), 0u);
}

// ---- Return-value exports ----------------------------------------------------------

struct ReturnCase {
    const char* name;
    uint64_t saved_v0, saved_v1;
    uint64_t want_v0, want_v1;  // want_v1 = the caller's untouched v1 unless the export writes it
};

GuestFunction* g_export_under_test = nullptr;
GuestContext g_seen{};

void call_export(uint8_t* rdram, GuestContext* ctx) {
    // Puts junk in the live result registers, so the expected value can come only from the copy
    // saved when the hook began. The 0x88 also shows whether an export wrote v1.
    ctx->gpr[guest_reg::v0] = 0x77;
    ctx->gpr[guest_reg::v1] = 0x88;
    g_export_under_test(rdram, ctx);
    // Kept here because run_hook undoes the registers once the callback returns.
    g_seen = *ctx;
}

TEST_F(HookTablesTest, ReturnExportsReadTheSavedResults) {
    // Must come first, as the loop finds the exports by name.
    register_hook_return_exports();
    // 32-bit results are sign-extended to the full register even when unsigned, as the CPU holds
    // them: 0x180000000 loses its upper half and becomes 0xFFFFFFFF80000000. Narrower ones are cut
    // first, so 0x18000 becomes 0x8000, read as -32768 or 32768, and 0x1FF becomes 0xFF, read as
    // -1 or 255. A 64-bit result spans v0 and v1, and each of the two is sign-extended from its
    // own low word.
    const ReturnCase cases[] = {
        {"recomphook_get_return_s32", 0x00000000FFFFFFFEull, 0, 0xFFFFFFFFFFFFFFFEull, 0x88},
        {"recomphook_get_return_u32", 0x0000000180000000ull, 0, 0xFFFFFFFF80000000ull, 0x88},
        {"recomphook_get_return_ptr", 0x80001234ull, 0, 0xFFFFFFFF80001234ull, 0x88},
        {"recomphook_get_return_s16", 0x00018000ull, 0, static_cast<uint64_t>(-32768), 0x88},
        {"recomphook_get_return_u16", 0x00018000ull, 0, 32768, 0x88},
        {"recomphook_get_return_s8", 0x1FFull, 0, static_cast<uint64_t>(-1), 0x88},
        {"recomphook_get_return_u8", 0x1FFull, 0, 0xFF, 0x88},
        {"recomphook_get_return_s64", 0x1234567880000000ull, 0x00000001ull, 0xFFFFFFFF80000000ull, 1},
        {"recomphook_get_return_u64", 0x7FFFFFFFull, 0xFFFFFFFFull, 0x7FFFFFFF, 0xFFFFFFFFFFFFFFFFull},
    };
    resize_hook_slots(1);
    add_hook_callback(0, 0, ModFunctionHandle(call_export));
    for (const ReturnCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_export_under_test = recomp::find_base_export(c.name);
        ASSERT_NE(g_export_under_test, nullptr);
        GuestContext ctx = fresh_context();
        ctx.gpr[guest_reg::v0] = c.saved_v0;
        ctx.gpr[guest_reg::v1] = c.saved_v1;
        run_hook(nullptr, &ctx, 0);
        EXPECT_EQ(g_seen.gpr[guest_reg::v0], c.want_v0);
        EXPECT_EQ(g_seen.gpr[guest_reg::v1], c.want_v1);
    }
    // Both names lead to the same function, since the two conversions are identical.
    EXPECT_EQ(recomp::find_base_export("recomphook_get_return_u32"), recomp::find_base_export("recomphook_get_return_s32"));
}

void read_float_and_double(uint8_t* rdram, GuestContext* ctx) {
    ctx->fpr[0].u64 = 0;
    ctx->fpr[1].u64 = 0;
    // The live registers change under the saved copy; the exports read the copy.
    if (ctx->float_mode == 0) ctx->fpr[0].u32[1] = 0xBAD;
    recomphook_get_return_double(rdram, ctx);
    g_seen = *ctx;
}

TEST_F(HookTablesTest, ReturnDoubleTakesTheWholeSlotUnderFr1AndBothHalvesUnderFr0) {
    resize_hook_slots(1);
    add_hook_callback(0, 0, ModFunctionHandle(read_float_and_double));
    GuestContext fr1 = fresh_context();
    fr1.fpr[0].d = 1.0 / 3.0;
    fr1.fpr[1].u64 = 0x1111111122222222ull;
    run_hook(nullptr, &fr1, 0);
    EXPECT_EQ(g_seen.fpr[0].d, 1.0 / 3.0);
    // The low word of f1 is copied as well, although under FR1 the double lies entirely in f0.
    EXPECT_EQ(g_seen.fpr[1].u32[0], 0x22222222u);

    GuestContext fr0 = fresh_context();
    set_fr0(&fr0);
    // As a double, -2.5 is 0xC004000000000000, so its whole value lies in the upper word. That is
    // the half the callback overwrites with 0xBAD, and the right result shows that the saved half
    // was used.
    fr0.fpr[0].d = -2.5;
    run_hook(nullptr, &fr0, 0);
    EXPECT_EQ(g_seen.fpr[0].d, -2.5);
}

void read_float(uint8_t* rdram, GuestContext* ctx) {
    // The pattern in the upper word must survive, because a float result replaces the low word
    // alone.
    ctx->fpr[0].u64 = 0xAAAAAAAA00000000ull;
    recomphook_get_return_float(rdram, ctx);
    g_seen = *ctx;
}

TEST_F(HookTablesTest, ReturnFloatCopiesTheLowWordOfF0) {
    resize_hook_slots(1);
    add_hook_callback(0, 0, ModFunctionHandle(read_float));
    GuestContext ctx = fresh_context();
    ctx.fpr[0].fl = 1.5f;
    run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(g_seen.fpr[0].fl, 1.5f);
    EXPECT_EQ(g_seen.fpr[0].u32[1], 0xAAAAAAAAu);
}

TEST_F(HookTablesTest, ReturnExportsWithoutARunningHookLeaveRegistersAlone) {
    GuestContext ctx = fresh_context();
    const GuestContext before = ctx;
    // Outside run_hook there is no saved context to read, so these exports must return without
    // writing anything.
    for (GuestFunction* f : {recomphook_get_return_s32, recomphook_get_return_s16, recomphook_get_return_u16,
                             recomphook_get_return_s8, recomphook_get_return_u8, recomphook_get_return_s64,
                             recomphook_get_return_float, recomphook_get_return_double})
        f(nullptr, &ctx);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
}

// A callback of slot 0 that calls a function hooked at slot 1, then reads its
// own function's result again.
uint64_t g_after_nested = 0;
void inner_callback(uint8_t*, GuestContext* ctx) { ctx->gpr[guest_reg::v0] = 99; }
void outer_callback(uint8_t* rdram, GuestContext* ctx) {
    GuestContext inner = *ctx;
    // If there were a single saved context, the nested run would replace 42 with this 7, and the
    // read after it would return 7.
    inner.gpr[guest_reg::v0] = 7;  // the nested function's own result
    run_hook(rdram, &inner, 1);
    recomphook_get_return_s32(rdram, ctx);
    g_after_nested = ctx->gpr[guest_reg::v0];
}

TEST_F(HookTablesTest, NestedHooksKeepTheirOwnSavedContexts) {
    resize_hook_slots(2);
    add_hook_callback(0, 0, ModFunctionHandle(outer_callback));
    add_hook_callback(1, 0, ModFunctionHandle(inner_callback));
    GuestContext ctx = fresh_context();
    ctx.gpr[guest_reg::v0] = 42;
    run_hook(nullptr, &ctx, 0);
    // Neither the nested function's 7 nor the 99 written by its callback reaches the outer hook.
    EXPECT_EQ(g_after_nested, 42u);
}

TEST_F(HookTablesTest, EventsRunEveryCallbackInOrderAndRestoreTheContext) {
    resize_event_slots(3);
    add_event_callback(2, 10, ModFunctionHandle(record<10>));
    add_event_callback(2, 11, ModFunctionHandle(record<11>));
    add_event_callback(2, 9, ModFunctionHandle(record<9>));
    sort_event_callbacks_by_mod_order(order_of);
    GuestContext ctx = fresh_context();
    const GuestContext before = ctx;
    recomp_trigger_event(nullptr, &ctx, 2);
    // Events use the same mod order as hooks, with the mod that has no position last.
    EXPECT_EQ(g_ran, (std::vector<int>{11, 10, 9}));
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    g_ran.clear();
    recomp_trigger_event(nullptr, &ctx, 1);  // no callbacks
    EXPECT_TRUE(g_ran.empty());
}

TEST_F(HookTablesTest, AnEmptyHandleRaisesTheBadVariantError) {
    resize_hook_slots(1);
    add_hook_callback(0, 0, ModFunctionHandle());
    GuestContext ctx = fresh_context();
    // The exception passes through run_hook to the caller and does not end the process.
    EXPECT_THROW(run_hook(nullptr, &ctx, 0), std::bad_variant_access);
}

void print_message(const char* text) { std::fprintf(stderr, "[%s]", text); }

TEST_F(HookTablesTest, OutOfRangeSlotsAndEventsEndTheProcessWithTheirTexts) {
    resize_hook_slots(2);
    resize_event_slots(3);
    GuestContext ctx = fresh_context();
    // Two slots make 2 the first invalid index. The console is created inside the statement, so it
    // exists in the child process that is expected to exit, and its message goes to stderr, where
    // the pattern is matched. The brackets that print_message adds show that the text is complete.
    EXPECT_EXIT(
        {
            consoleos::PortTables tables;
            tables.error.show_message = print_message;
            const consoleos::Console console(tables);
            run_hook(nullptr, &ctx, 2);
        },
        ::testing::ExitedWithCode(1), "\\[Encountered an error with loaded mods: hook slot out of bounds\\]");
    EXPECT_EXIT(
        {
            consoleos::PortTables tables;
            tables.error.show_message = print_message;
            const consoleos::Console console(tables);
            recomp_trigger_event(nullptr, &ctx, 3);
        },
        ::testing::ExitedWithCode(1), "\\[Encountered an error with loaded mods: event index out of bounds\\]");
}

}  // namespace
