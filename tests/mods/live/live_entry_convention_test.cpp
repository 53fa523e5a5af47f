// Run-time entry points in both x86-64 calling conventions: the bytes of each
// form, what the code may touch under each convention's rules, and real calls
// through entries of either form (the compiler calls and builds routines of
// the other convention too, so both run on any x86-64 host).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mods/live/live_thunks.h"
#include "platform/host_call_convention.h"

namespace {

using platform::CallConvention;
using platform::X64Register;
using recomp::mods::live::EntryPoints;
using recomp::mods::live::EntryRequest;
using recomp::mods::live::EntryRoutine;
using recomp::mods::live::kEntryBytes;

const char* name_of(CallConvention c) { return c == CallConvention::windows_x64 ? "windows_x64" : "system_v_x64"; }

constexpr uint64_t kArgument = 0x1122334455667788ull;
constexpr uint64_t kRoutine = 0x0000'7F01'0203'0405ull;

std::array<uint8_t, kEntryBytes> entry_bytes(CallConvention convention, uint64_t routine, uint64_t argument) {
    std::array<uint8_t, kEntryBytes> out{};
    recomp::mods::live::write_entry(out.data(), {reinterpret_cast<EntryRoutine>(routine), argument}, convention);
    return out;
}

std::vector<uint8_t> little_endian(uint64_t v) {
    std::vector<uint8_t> out;
    for (int k = 0; k < 8; ++k) out.push_back(uint8_t(v >> (8 * k)));
    return out;
}

TEST(LiveEntryConvention, EachFormHasItsBytes) {
    struct Case {
        CallConvention convention;
        std::vector<uint8_t> load_argument;  // the instruction bytes before the argument
    };
    const Case cases[] = {
        {CallConvention::system_v_x64, {0x48, 0xBA}},  // movabs rdx, imm64
        {CallConvention::windows_x64, {0x49, 0xB8}},   // movabs r8, imm64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name_of(c.convention));
        std::vector<uint8_t> expected = c.load_argument;
        for (uint8_t b : little_endian(kArgument)) expected.push_back(b);
        expected.insert(expected.end(), {0x48, 0xB8});  // movabs rax, imm64
        for (uint8_t b : little_endian(kRoutine)) expected.push_back(b);
        expected.insert(expected.end(), {0xFF, 0xE0});  // jmp rax
        expected.resize(kEntryBytes, 0xCC);             // int3
        const auto bytes = entry_bytes(c.convention, kRoutine, kArgument);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    }
}

// The instructions an entry is made of, read back from its bytes.
struct Decoded {
    struct Load {
        unsigned reg;
        uint64_t value;
    };
    std::vector<Load> loads;  // movabs reg, imm64
    int jump_register = -1;   // jmp reg, the last instruction
    std::size_t end = 0;      // bytes up to and including the jump
    std::string fault;
};

Decoded decode(const std::array<uint8_t, kEntryBytes>& code) {
    Decoded d;
    std::size_t at = 0;
    while (at < code.size()) {
        const uint8_t rex = (code[at] & 0xF0) == 0x40 ? code[at] : 0;
        const std::size_t op = at + (rex ? 1 : 0);
        if (op >= code.size()) break;
        const unsigned b = (rex & 1) ? 8 : 0;
        if ((rex & 8) && (code[op] & 0xF8) == 0xB8 && op + 9 <= code.size()) {
            uint64_t value = 0;
            std::memcpy(&value, &code[op + 1], 8);
            d.loads.push_back({b + (code[op] & 7u), value});
            at = op + 9;
        } else if (code[op] == 0xFF && op + 1 < code.size() && (code[op + 1] & 0xF8) == 0xE0) {
            d.jump_register = int(b + (code[op + 1] & 7u));
            d.end = op + 2;
            return d;
        } else {
            d.fault = "an instruction other than movabs or jmp at byte " + std::to_string(at);
            return d;
        }
    }
    d.fault = "no jump";
    return d;
}

TEST(LiveEntryConvention, EachFormKeepsToItsConventionsRules) {
    for (CallConvention convention : {CallConvention::system_v_x64, CallConvention::windows_x64}) {
        SCOPED_TRACE(name_of(convention));
        const platform::CallConventionRules rules = platform::rules_of(convention);
        const auto code = entry_bytes(convention, kRoutine, kArgument);
        const Decoded d = decode(code);
        ASSERT_TRUE(d.fault.empty()) << d.fault;
        // The argument goes where the convention passes a third one.
        ASSERT_FALSE(d.loads.empty());
        EXPECT_EQ(d.loads.front().reg, unsigned(rules.integer_arguments[2]));
        EXPECT_EQ(d.loads.front().value, kArgument);
        for (const Decoded::Load& load : d.loads) {
            // Never the stack pointer nor a register the caller expects back,
            // never the caller's rdram or context.
            EXPECT_EQ(rules.callee_saved & (1u << load.reg), 0u) << "writes register " << load.reg;
            EXPECT_NE(load.reg, unsigned(rules.integer_arguments[0]));
            EXPECT_NE(load.reg, unsigned(rules.integer_arguments[1]));
        }
        // The jump goes to the routine through a register that carries no
        // argument, so the routine gets the caller's stack as it was.
        ASSERT_GE(d.jump_register, 0);
        for (uint8_t k = 0; k < rules.integer_argument_count; ++k)
            EXPECT_NE(d.jump_register, int(rules.integer_arguments[k]));
        bool loaded = false;
        for (const Decoded::Load& load : d.loads)
            if (int(load.reg) == d.jump_register) loaded = load.value == kRoutine;
        EXPECT_TRUE(loaded) << "the jump register does not hold the routine";
        for (std::size_t k = d.end; k < code.size(); ++k) EXPECT_EQ(code[k], 0xCC) << "byte " << k;
    }
}

// What a routine was called with, and where its frame starts.
struct Seen {
    uint8_t* rdram = nullptr;
    GuestContext* ctx = nullptr;
    uint64_t argument = 0;
    uintptr_t frame = 0;
};
Seen g_seen;

__attribute__((noinline, sysv_abi)) void system_v_routine(uint8_t* rdram, GuestContext* ctx, uint64_t argument) {
    g_seen = {rdram, ctx, argument, reinterpret_cast<uintptr_t>(__builtin_frame_address(0))};
}
__attribute__((noinline, ms_abi)) void windows_routine(uint8_t* rdram, GuestContext* ctx, uint64_t argument) {
    g_seen = {rdram, ctx, argument, reinterpret_cast<uintptr_t>(__builtin_frame_address(0))};
}
void host_routine(uint8_t* rdram, GuestContext* ctx, uint64_t argument) {
    g_seen = {rdram, ctx, argument, reinterpret_cast<uintptr_t>(__builtin_frame_address(0))};
}

typedef void(__attribute__((sysv_abi)) * SystemVEntry)(uint8_t*, GuestContext*);
typedef void(__attribute__((ms_abi)) * WindowsEntry)(uint8_t*, GuestContext*);

TEST(LiveEntryConvention, EntriesOfEitherFormPassTheCallersArgumentsAndTheirOwn) {
    struct Case {
        CallConvention convention;
        EntryRoutine routine;
    };
    const Case cases[] = {
        {CallConvention::system_v_x64, reinterpret_cast<EntryRoutine>(&system_v_routine)},
        {CallConvention::windows_x64, reinterpret_cast<EntryRoutine>(&windows_routine)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name_of(c.convention));
        EntryPoints entries;
        std::string error;
        ASSERT_TRUE(entries.make({{c.routine, 7}, {c.routine, kArgument}}, error, c.convention)) << error;
        ASSERT_EQ(entries.size(), 2u);
        uint8_t memory[16];
        GuestContext ctx{};
        const uint64_t arguments[] = {7, kArgument};
        for (std::size_t k = 0; k < 2; ++k) {
            g_seen = {};
            void* entry = reinterpret_cast<void*>(entries.entry(k));
            if (c.convention == CallConvention::windows_x64)
                reinterpret_cast<WindowsEntry>(entry)(memory, &ctx);
            else
                reinterpret_cast<SystemVEntry>(entry)(memory, &ctx);
            EXPECT_EQ(g_seen.rdram, memory);
            EXPECT_EQ(g_seen.ctx, &ctx);
            EXPECT_EQ(g_seen.argument, arguments[k]);
            // The routine's frame starts where a call leaves the stack: the
            // entry moved nothing between the caller's call and the routine.
            EXPECT_EQ(g_seen.frame % 16, 0u);
        }
    }
}

TEST(LiveEntryConvention, EntriesMadeForTheHostAreGuestFunctions) {
    EntryPoints entries;
    std::string error;
    ASSERT_TRUE(entries.make({{&host_routine, 41}}, error)) << error;
    uint8_t memory[16];
    GuestContext ctx{};
    g_seen = {};
    entries.entry(0)(memory, &ctx);
    EXPECT_EQ(g_seen.rdram, memory);
    EXPECT_EQ(g_seen.ctx, &ctx);
    EXPECT_EQ(g_seen.argument, 41u);
}

TEST(LiveEntryConvention, NoConventionMakesNoEntries) {
    EntryPoints entries;
    std::string error;
    EXPECT_FALSE(entries.make({{&host_routine, 1}}, error, CallConvention::other));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(entries.size(), 0u);
}

}  // namespace
