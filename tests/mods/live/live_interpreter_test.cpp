/*
 * Runs short hand-encoded MIPS instruction sequences through the live interpreter and checks
 * registers, call lookups and runtime callbacks against fixed expected values. A test builds the
 * words into a callable function with make, sets the input registers in a fresh context, calls the
 * entry and reads the context back. The tables of integer and branch cases share run_integer,
 * while the later tests set up their own links, tables and callees. What the code asks of the
 * runtime is recorded in a Calls object reached through current_calls(), which has to be set
 * before an entry runs and cleared before that object goes out of scope. The last test runs
 * nothing and checks only the errors of refused words.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "live_kit.h"

namespace {

using namespace livekit;

// A 32-bit value as a 64-bit register holds it, with bit 31 copied upwards: 0x80000000 becomes
// 0xFFFFFFFF80000000, while 0x7FFFFFFF stays as it is.
constexpr uint64_t sx(uint32_t v) { return uint64_t(int64_t(int32_t(v))); }
// The address given to the first word of most functions here. The jump target, break addresses and
// error texts below are derived from it, so changing it means changing the texts too.
constexpr uint32_t kVram = 0x81000000u;

// One row of a table: the instructions to run, the two argument registers and the one result to
// compare. An instruction with two results, such as div, takes two rows, one for lo and one for
// hi.
struct IntCase {
    const char* name;
    std::vector<uint32_t> words;  // the body; "jr ra; nop" follows
    uint64_t a0, a1;
    int out;  // register read afterwards (v0, or 100 + n for hi/lo: 100 = hi, 101 = lo)
    uint64_t expected;
};

// Builds and runs one case from scratch, so no register or recorded call carries over from the
// case before. It appends the return and its delay slot, which is why the table bodies end without
// them.
uint64_t run_integer(const IntCase& c) {
    Calls calls;
    // The pointer refers to a local object, so it is reset after the run and before this function
    // returns; otherwise it would dangle.
    current_calls() = &calls;
    std::vector<uint32_t> words = c.words;
    words.push_back(kReturn);
    words.push_back(kNop);
    Made m;
    std::string error;
    EXPECT_TRUE(make(m, words, kVram, error)) << error;
    GuestContext ctx = fresh_context(false);
    ctx.gpr[a0] = c.a0;
    rebind(ctx);
    ctx.gpr[a1] = c.a1;
    // The memory pointer can be null because the bodies in both tables hold no loads or stores.
    m.entry()(nullptr, &ctx);
    current_calls() = nullptr;
    // 100 and 101 lie above the 32 general register numbers, so they cannot be mistaken for a
    // register index.
    if (c.out == 100) return ctx.hi;
    if (c.out == 101) return ctx.lo;
    return ctx.gpr[c.out];
}

TEST(LiveInterpreter, IntegerInstructionsGiveTheConsolesResults) {
    const uint64_t min64 = uint64_t(std::numeric_limits<int64_t>::min());
    // Expected values are whole 64-bit registers, so 32-bit results appear sign-extended: mult of
    // -2 by 3 gives -6, with 0xFFFFFFFA extended in lo and all ones in hi. Division by zero and
    // the most negative value divided by -1 are undefined in C++, so their results are written out
    // here and not computed by the host.
    const IntCase cases[] = {
        {"addu wraps and sign-extends", {R(33, a0, a1, v0)}, 0x7FFFFFFF, 1, v0, sx(0x80000000u)},
        {"add wraps like addu", {R(32, a0, a1, v0)}, 0x7FFFFFFF, 1, v0, sx(0x80000000u)},
        {"subu", {R(35, a0, a1, v0)}, 0, 1, v0, ~uint64_t(0)},
        {"addiu negative", {I(9, a0, v0, -2)}, 1, 0, v0, ~uint64_t(0)},
        {"addiu reads only the low word", {I(9, a0, v0, 0)}, 0x123456789ull, 0, v0, sx(0x23456789u)},
        {"sll by 31", {R(0, 0, a0, v0, 31)}, 1, 0, v0, sx(0x80000000u)},
        {"srl by 31", {R(2, 0, a0, v0, 31)}, sx(0x80000000u), 0, v0, 1},
        {"sra by 31", {R(3, 0, a0, v0, 31)}, sx(0x80000000u), 0, v0, ~uint64_t(0)},
        {"sllv takes the shift mod 32", {R(4, a1, a0, v0)}, 3, 32, v0, 3},
        {"srav by 31", {R(7, a1, a0, v0)}, sx(0x80000000u), 31, v0, ~uint64_t(0)},
        {"dsll by 31", {R(56, 0, a0, v0, 31)}, 1, 0, v0, 1ull << 31},
        {"dsll32 by 0 is 32", {R(60, 0, a0, v0, 0)}, 1, 0, v0, 1ull << 32},
        {"dsrl32 by 31", {R(62, 0, a0, v0, 31)}, min64, 0, v0, 1},
        {"dsra32 by 31", {R(63, 0, a0, v0, 31)}, min64, 0, v0, ~uint64_t(0)},
        {"dsllv takes the shift mod 64", {R(20, a1, a0, v0)}, 5, 64, v0, 5},
        {"daddu keeps 64 bits", {R(45, a0, a1, v0)}, 0xFFFFFFFFull, 1, v0, 0x100000000ull},
        {"dsubu", {R(47, a0, a1, v0)}, 0, 1, v0, ~uint64_t(0)},
        {"daddiu negative", {I(25, a0, v0, -1)}, 0x100000000ull, 0, v0, 0xFFFFFFFFull},
        {"and", {R(36, a0, a1, v0)}, 0xF0F0, 0xFF00, v0, 0xF000},
        {"or", {R(37, a0, a1, v0)}, 0xF0, 0x0F, v0, 0xFF},
        {"xor", {R(38, a0, a1, v0)}, 0xFF, 0x0F, v0, 0xF0},
        {"nor", {R(39, a0, a1, v0)}, 0, 0, v0, ~uint64_t(0)},
        {"slt signed", {R(42, a0, a1, v0)}, ~uint64_t(0), 0, v0, 1},
        {"sltu unsigned", {R(43, a0, a1, v0)}, ~uint64_t(0), 0, v0, 0},
        {"slti", {I(10, a0, v0, -1)}, sx(0x80000000u), 0, v0, 1},
        {"sltiu against a sign-extended immediate", {I(11, a0, v0, -1)}, 5, 0, v0, 1},
        {"andi zero-extends", {I(12, a0, v0, 0x8000)}, ~uint64_t(0), 0, v0, 0x8000},
        {"ori zero-extends", {I(13, a0, v0, 0x8000)}, 0, 0, v0, 0x8000},
        {"xori", {I(14, a0, v0, 0xFFFF)}, 0xFF, 0, v0, 0xFF00},
        {"lui sign-extends", {I(15, 0, v0, 0x8000)}, 0, 0, v0, sx(0x80000000u)},
        {"r0 stays zero", {I(9, 0, 0, 5), R(33, 0, 0, v0)}, 0, 0, v0, 0},
        {"mult low", {R(24, a0, a1, 0)}, sx(0xFFFFFFFEu), 3, 101, sx(0xFFFFFFFAu)},
        {"mult high", {R(24, a0, a1, 0)}, sx(0xFFFFFFFEu), 3, 100, ~uint64_t(0)},
        {"multu high", {R(25, a0, a1, 0)}, sx(0xFFFFFFFFu), 2, 100, 1},
        {"div", {R(26, a0, a1, 0)}, sx(uint32_t(-7)), 2, 101, sx(uint32_t(-3))},
        {"div remainder takes the dividend's sign", {R(26, a0, a1, 0)}, sx(uint32_t(-7)), 2, 100, sx(uint32_t(-1))},
        {"div by zero, dividend not negative", {R(26, a0, a1, 0)}, 5, 0, 101, ~uint64_t(0)},
        {"div by zero, negative dividend", {R(26, a0, a1, 0)}, sx(uint32_t(-5)), 0, 101, 1},
        {"div by zero leaves the dividend in hi", {R(26, a0, a1, 0)}, 5, 0, 100, 5},
        {"div of the most negative by -1", {R(26, a0, a1, 0)}, sx(0x80000000u), ~uint64_t(0), 101, sx(0x80000000u)},
        {"div of the most negative by -1, remainder", {R(26, a0, a1, 0)}, sx(0x80000000u), ~uint64_t(0), 100, 0},
        {"divu by zero", {R(27, a0, a1, 0)}, 5, 0, 101, ~uint64_t(0)},
        {"divu", {R(27, a0, a1, 0)}, sx(0xFFFFFFFEu), 2, 101, 0x7FFFFFFF},
        {"dmult high", {R(28, a0, a1, 0)}, ~uint64_t(0), 2, 100, ~uint64_t(0)},
        {"dmultu high", {R(29, a0, a1, 0)}, ~uint64_t(0), 2, 100, 1},
        {"ddiv by zero", {R(30, a0, a1, 0)}, 9, 0, 101, ~uint64_t(0)},
        {"ddiv of the most negative by -1", {R(30, a0, a1, 0)}, min64, ~uint64_t(0), 101, min64},
        {"ddivu", {R(31, a0, a1, 0)}, ~uint64_t(0), 16, 101, 0x0FFFFFFFFFFFFFFFull},
        {"mthi then mfhi", {R(17, a0, 0, 0), R(16, 0, 0, v0)}, 77, 0, v0, 77},
        {"mtlo then mflo", {R(19, a0, 0, 0), R(18, 0, 0, v0)}, 78, 0, v0, 78},
    };
    for (const IntCase& c : cases) EXPECT_EQ(run_integer(c), c.expected) << c.name;
}

TEST(LiveInterpreter, BranchesRunTheirDelaySlotsAndLikelyOnesOnlyWhenTaken) {
    // body: branch +2 (over one addiu); delay slot adds 1; skipped instruction adds 10; then adds 100.
    auto body = [](uint32_t branch) {
        // The sum in v0 tells which instructions ran, counting from zero: a taken branch gives 1 +
        // 100 = 101, one not taken 1 + 10 + 100 = 111, and a likely branch not taken drops its
        // slot, 10 + 100 = 110.
        return std::vector<uint32_t>{branch, I(9, v0, v0, 1), I(9, v0, v0, 10), I(9, v0, v0, 100)};
    };
    // Offsets count words from the delay slot. In the loop the bne is word 3, so -2 leads to word
    // 4 - 2 = 2, the addu. It tests t0 before its slot decrements it, so one last pass adds 0 and
    // the sum stays 55. In the 64-bit row the low words are equal and only the high ones differ,
    // so the beq is not taken.
    const IntCase cases[] = {
        {"beq taken", body(I(4, a0, a1, 2)), 3, 3, v0, 101},
        {"beq not taken", body(I(4, a0, a1, 2)), 3, 4, v0, 111},
        {"bne taken", body(I(5, a0, a1, 2)), 3, 4, v0, 101},
        {"beql taken", body(I(20, a0, a1, 2)), 3, 3, v0, 101},
        {"beql not taken skips the slot", body(I(20, a0, a1, 2)), 3, 4, v0, 110},
        {"bnel not taken skips the slot", body(I(21, a0, a1, 2)), 3, 3, v0, 110},
        {"blez on zero", body(I(6, a0, 0, 2)), 0, 0, v0, 101},
        {"bgtz on negative", body(I(7, a0, 0, 2)), ~uint64_t(0), 0, v0, 111},
        {"bltz on negative", body(I(1, a0, 0, 2)), ~uint64_t(0), 0, v0, 101},
        {"bgez on zero", body(I(1, a0, 1, 2)), 0, 0, v0, 101},
        {"bltzl not taken", body(I(1, a0, 2, 2)), 1, 0, v0, 110},
        {"bgezl taken", body(I(1, a0, 3, 2)), 1, 0, v0, 101},
        {"blezl not taken", body(I(22, a0, 0, 2)), 1, 0, v0, 110},
        {"bgtzl taken", body(I(23, a0, 0, 2)), 1, 0, v0, 101},
        {"branch compares all 64 bits", body(I(4, a0, a1, 2)), 0x100000000ull, 0, v0, 111},
        {"j inside the function", body(J(2, kVram + 12)), 0, 0, v0, 101},
        {"a loop sums 1..10",
         {I(9, 0, v0, 0), I(9, 0, t0, 10), R(33, v0, t0, v0), I(5, t0, 0, -2), I(9, t0, t0, -1)}, 0, 0, v0, 55},
    };
    for (const IntCase& c : cases) EXPECT_EQ(run_integer(c), c.expected) << c.name;
}

// Adds to v0 instead of setting it, so the final value shows how many times it was called.
void callee_adds_seven(uint8_t*, GuestContext* ctx) { ctx->gpr[v0] += 7; }
// Copies the link register while the callee runs, so the test sees what the call itself passed.
void callee_records_ra(uint8_t*, GuestContext* ctx) { ctx->gpr[v1] = ctx->gpr[ra]; }

TEST(LiveInterpreter, CallsLeaveThroughTheRuntimesLookupWithTheLinkSet) {
    Calls calls;
    current_calls() = &calls;
    calls.functions[0x80001000u] = &callee_adds_seven;
    calls.functions[0x80002000u] = &callee_records_ra;
    Made m;
    std::string error;
    ASSERT_TRUE(make(m,
                     {I(9, 0, v0, 1), J(3, 0x80001000u), I(9, v0, v0, 2),  // jal: the slot runs first
                      R(9, a0, 0, ra), kNop,                                 // jalr a0
                      J(2, 0x80001000u), kNop},                             // j out: a tail call
                     0x80400000u, error))
        << error;
    // The body has no return of its own: the final j leaves the function, and control comes back
    // to the test when that callee returns.
    GuestContext ctx = fresh_context(false);
    ctx.gpr[a0] = sx(0x80002000u);
    m.entry()(nullptr, &ctx);
    EXPECT_EQ(ctx.gpr[v0], 1u + 2 + 7 + 7);
    // The jalr is word 3 and its slot word 4, so the link is word 5: 0x80400000 + 20 = 0x80400014,
    // sign-extended.
    EXPECT_EQ(ctx.gpr[v1], sx(0x80400000u + 5 * 4));  // the jalr's return address
    // The order matters too: jal, jalr and the j out of the function each ask the lookup once,
    // with a 32-bit address.
    EXPECT_EQ(calls.looked_up, (std::vector<uint32_t>{0x80001000u, 0x80002000u, 0x80001000u}));
    current_calls() = nullptr;
}

TEST(LiveInterpreter, LinksBindCallsToSlotsAndEventsAndHooksRunAtEntryAndReturn) {
    Calls calls;
    current_calls() = &calls;
    // The link below holds the address of this variable, not the function itself, so the variable
    // must live until the entry has run.
    GuestFunction* slot = &callee_adds_seven;
    Made m;
    // The two jal targets are not registered in calls.functions; the links alone decide where
    // these calls go.
    m.function.links.resize(2);
    m.function.links[0].call = {recomp::mods::live::LiveCallBinding::Kind::slot, &slot, 0};
    m.function.links[1].call = {recomp::mods::live::LiveCallBinding::Kind::event, nullptr, 42};
    m.function.entry_hook = 3;
    m.function.return_hook = 4;
    std::string error;
    ASSERT_TRUE(make(m, {J(3, 0x80001000u), kNop, J(3, 0x80003000u), kNop, kReturn, kNop}, kVram, error)) << error;
    // Links are attached after make, because the ops exist only once the words are decoded. Here
    // op k is word k, so 0 and 2 are the two jal instructions and 1 and 3 their delay slots.
    m.function.ops[0].link = 0;
    m.function.ops[2].link = 1;
    GuestContext ctx = fresh_context(false);
    m.entry()(nullptr, &ctx);
    EXPECT_EQ(ctx.gpr[v0], 7u);
    EXPECT_EQ(calls.events, std::vector<uint32_t>{42});
    EXPECT_EQ(calls.hooks, (std::vector<uint32_t>{3, 4}));
    // Neither bound call may fall back to the lookup by address.
    EXPECT_TRUE(calls.looked_up.empty());
    current_calls() = nullptr;
}

TEST(LiveInterpreter, SectionImmediatesReadTheTableWhenTheyRun) {
    Calls calls;
    current_calls() = &calls;
    uint32_t table[2] = {0, 0};
    Made m;
    m.function.links.resize(2);
    m.function.links[0].has_immediate = true;
    // Both halves name the same table, index 1 and offset 0x9000, so the pair forms table[1] +
    // 0x9000. The immediates encoded in the words below are zero and add nothing.
    m.function.links[0].immediate = {recomp::mods::live::LiveSectionImmediate::Half::high, table, 1, 0x9000};
    m.function.links[1].has_immediate = true;
    m.function.links[1].immediate = {recomp::mods::live::LiveSectionImmediate::Half::low, table, 1, 0x9000};
    std::string error;
    ASSERT_TRUE(make(m, {I(15, 0, v0, 0), I(9, v0, v0, 0), kReturn, kNop}, kVram, error)) << error;
    m.function.ops[0].link = 0;
    m.function.ops[1].link = 1;
    table[1] = 0x80120000u;  // set after the code was made
    GuestContext ctx = fresh_context(false);
    m.entry()(nullptr, &ctx);
    // 0x80120000 + 0x9000 = 0x80129000. The addiu adds 0x9000 as -0x7000, so the lui must supply
    // 0x8013: 0x80130000 - 0x7000 = 0x80129000. A value read when the code was made would have
    // used the zero then in the table.
    EXPECT_EQ(ctx.gpr[v0], sx(0x80129000u));  // the low half 0x9000 is negative: the high half carries
    current_calls() = nullptr;
}

TEST(LiveInterpreter, TrapsBreaksAndTheStatusRegisterGoThroughTheRuntime) {
    Calls calls;
    current_calls() = &calls;
    Made m;
    std::string error;
    ASSERT_TRUE(make(m,
                     {R(52, a0, a1, 0),               // teq a0, a1 (holds)
                      R(54, a0, a1, 0),               // tne (does not)
                      I(1, a0, 12, 5),                // teqi a0, 5 (holds)
                      0x0000000D,                     // break
                      (16u << 26) | (0 << 21) | (v0 << 16) | (12 << 11),   // mfc0 v0, Status
                      (16u << 26) | (4 << 21) | (a2 << 16) | (12 << 11),   // mtc0 a2, Status
                      kReturn, kNop},
                     kVram, error))
        << error;
    GuestContext ctx = fresh_context(false);
    ctx.gpr[a0] = 5;
    ctx.gpr[a1] = 5;
    ctx.gpr[a2] = 0x24000000u;
    ctx.status = 0x80000001u;
    m.entry()(nullptr, &ctx);
    // Words 0, 2 and 3 report their own addresses; the tne at word 1 compares 5 with 5 and stays
    // silent. Execution goes on after each report, or the status instructions behind them would
    // not run.
    EXPECT_EQ(calls.breaks, (std::vector<uint32_t>{kVram, kVram + 8, kVram + 12}));
    EXPECT_EQ(ctx.gpr[v0], sx(0x80000001u));
    // The write is checked as the runtime received it, not through ctx.status.
    EXPECT_EQ(calls.status_writes, std::vector<uint32_t>{0x24000000u});
    current_calls() = nullptr;
}

TEST(LiveInterpreter, UnknownWordsAndJumpsInDelaySlotsAreRefused) {
    struct Case {
        std::vector<uint32_t> words;
        const char* error;
    };
    // The messages are compared whole, so each address must be that of the offending word: an
    // error in the second word reads 0x81000004. The last row fails on its second jump, which sits
    // in the delay slot of the first.
    const Case cases[] = {
        {{kNop, 0xEC000000u}, "unknown instruction 0xEC000000 at 0x81000004"},
        {{(16u << 26) | (0 << 21) | (v0 << 16) | (9 << 11)}, "unknown instruction 0x40024800 at 0x81000000"},  // mfc0 Count
        {{0x42000018u}, "unknown instruction 0x42000018 at 0x81000000"},  // eret
        {{F(W, 0, 0, 2, 4)}, "unknown instruction 0x46841000 at 0x81000000"},  // add.w does not exist
        {{kReturn, kReturn}, "jump or branch in a delay slot at 0x81000004"},
    };
    // No Calls object is needed here, since a refused function is never entered.
    for (const Case& c : cases) {
        Made m;
        std::string error;
        EXPECT_FALSE(make(m, c.words, kVram, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
