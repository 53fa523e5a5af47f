#pragma once
// The contract between the runtime and guest code.
//
// Guest code is the game's MIPS code turned into host functions ahead of time
// (or, in this repository, the hand-written test cartridge that stands in for
// it). Every guest function, every native the guest code calls and every test
// written against guest code uses only what this header states.
//
// Memory
//   RDRAM is the first 8 MiB of a 4 GiB reservation whose first 512 MiB are
//   read-write; `rdram` points at its start, which is guest 0x80000000.
//   RDRAM holds native little-endian 32-bit words:
//     guest word     at p  ->  host 32-bit word at rdram + p
//     guest halfword at p  ->  host 16-bit value at rdram + (p ^ 2)
//     guest byte     at p  ->  host byte at rdram + (p ^ 3)
//   Block copies from big-endian streams (the cartridge) follow the byte rule.
//
// Loads and stores
//   Accesses that are not relative to sp go through translate_guest_address:
//   pass the address for a word, address ^ 2 for a halfword, address ^ 3 for a
//   byte. Stack-relative accesses use direct access (guest stacks live in
//   KSEG0 RDRAM). Heap and mod memory (KSEG0 above the first 8 MiB, up to the
//   end of the 512 MiB window) are reached by direct access only: the
//   translator maps just the first 8 MiB of KSEG0/KSEG1 and throws for the rest.
//   A doubleword is two words: the high word at a, the low word at a + 4,
//   each translated on its own (so a doubleword may straddle two mappings).
//
// Calls
//   Every guest function and every native is `void f(uint8_t* rdram, GuestContext* ctx)`.
//   Arguments: a0-a3 are r4-r7, further 32-bit arguments are words on the
//   guest stack at sp+16, sp+20, ...; results are v0 (r2) and v1 (r3).
//   Direct calls name the guest function; calls through a register go through
//   resolve_indirect_call (runtime/lookup/guest_calls.h, with get_function and
//   section_addresses); natives are called by name.
//   The console-OS exception consoleos::thread_terminated ends a guest thread
//   by unwinding through guest code: guest functions never catch everything.
//
// Support routines
//   Status register reads and writes, `break`, and jump-table indices out of
//   range call cop0_status_read/cop0_status_write, do_break and switch_error.
#include <cstddef>
#include <cstdint>

#include "runtime/layout/console_records.h"

// One floating-point register slot. FR=1: every register has its own slot.
// FR=0: odd register n is the upper 32-bit half of slot n - 1.
union FprSlot {
    double d;
    uint64_t u64;
    float fl;        // the 32-bit value of an even register
    uint32_t u32[2];  // [0] low half, [1] high half (little-endian host)
};
static_assert(sizeof(FprSlot) == 8);

// The guest CPU context: one per guest thread, and one per synthetic guest call
// a native makes. A context must not be copied while in use: odd_fpr points
// into the context itself.
struct GuestContext {
    uint64_t gpr[32];   // r0-r31, each a sign-extended 32-bit value
    FprSlot fpr[32];    // f0-f31 slots
    uint64_t hi;
    uint64_t lo;
    uint32_t* odd_fpr;  // odd register n is the value at odd_fpr + (n - 1) * 8 bytes
    uint32_t status;    // coprocessor-0 Status
    uint8_t float_mode; // 1 = FR=1 (64-bit registers), 0 = FR=0
};
static_assert(offsetof(GuestContext, gpr) == 0);
static_assert(offsetof(GuestContext, fpr) == 32 * 8);
static_assert(offsetof(GuestContext, hi) == 64 * 8);
static_assert(offsetof(GuestContext, lo) == 65 * 8);
static_assert(offsetof(GuestContext, odd_fpr) == 66 * 8);
static_assert(offsetof(GuestContext, status) == 67 * 8);
static_assert(offsetof(GuestContext, float_mode) == 67 * 8 + 4);
static_assert(sizeof(void*) == 8, "the guest contract assumes a 64-bit host");

using GuestFunction = void(uint8_t* rdram, GuestContext* ctx);

// Register numbers.
namespace guest_reg {
inline constexpr int zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7;
inline constexpr int t0 = 8, s0 = 16, t8 = 24, t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31;
}  // namespace guest_reg

inline constexpr uint32_t kGuestRdramSize = 0x800000;       // 8 MiB of RDRAM
inline constexpr uint64_t kGuestWindowSize = 0x20000000;    // read-write window (512 MiB)
inline constexpr uint64_t kGuestReservationSize = 1ull << 32;  // whole reservation (4 GiB)

// ---- Floating-point register views ------------------------------------------------

// FR=1 view: every register in its own slot.
inline void set_fr1(GuestContext* ctx) {
    ctx->odd_fpr = &ctx->fpr[1].u32[0];
    ctx->float_mode = 1;
}
// FR=0 view: odd registers are the upper halves of the even slots.
inline void set_fr0(GuestContext* ctx) {
    ctx->odd_fpr = &ctx->fpr[0].u32[1];
    ctx->float_mode = 0;
}
// The 32-bit value of register n (single precision or the low word), honouring the mode.
inline uint32_t* fpr_word(GuestContext* ctx, int n) {
    if (n & 1) return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ctx->odd_fpr) + (n - 1) * 8);
    return &ctx->fpr[n].u32[0];
}

// ---- Registers, arguments and results ---------------------------------------------

inline int64_t sign_extend32(uint32_t v) { return static_cast<int64_t>(static_cast<int32_t>(v)); }

inline uint32_t gpr_u32(const GuestContext* ctx, int r) { return static_cast<uint32_t>(ctx->gpr[r]); }
inline void set_gpr_u32(GuestContext* ctx, int r, uint32_t v) { ctx->gpr[r] = static_cast<uint64_t>(sign_extend32(v)); }

// a0-a3 as 32-bit values (argument 0..3).
inline uint32_t guest_arg(const GuestContext* ctx, int index) { return gpr_u32(ctx, guest_reg::a0 + index); }
// v0 := a 32-bit result, sign-extended as the guest holds it.
inline void set_v0(GuestContext* ctx, uint32_t v) { set_gpr_u32(ctx, guest_reg::v0, v); }
inline void set_v1(GuestContext* ctx, uint32_t v) { set_gpr_u32(ctx, guest_reg::v1, v); }
// v0 := a full 64-bit value (for results the guest reads as 64 bits).
inline void set_v0_u64(GuestContext* ctx, uint64_t v) { ctx->gpr[guest_reg::v0] = v; }

// ---- Address translation ----------------------------------------------------------

// Everything the inline fast path below does not map: PI status, cartridge
// window, TLB, ROM-backed regions, the guest fault and retry. Throws
// std::runtime_error("unmapped or MMIO guest memory access at <address>") when
// nothing maps the address. Defined by the runtime.
uint8_t* translate_guest_address_slow(uint8_t* rdram, uint32_t address);

// The one translator from a guest virtual address to a host pointer. Never
// returns null. Pass address (word), address ^ 2 (halfword), address ^ 3 (byte).
// KSEG0/KSEG1 RDRAM and the fixed boot mapping 0x00200000-0x003FFFFF are range
// checks and an addition; no lock, no thread-local state.
inline uint8_t* translate_guest_address(uint8_t* rdram, uint32_t address) {
    // Bit 29 separates KSEG0 from KSEG1; both show RDRAM.
    constexpr uint32_t kSegmentBit = consoleos::kKseg0Base ^ consoleos::kKseg1Base;
    if ((address & ~kSegmentBit) - consoleos::kKseg0Base < kGuestRdramSize) return rdram + (address & 0x7FFFFFu);
    if (address - 0x00200000u < 0x00200000u) return rdram + (address - 0x00200000u);
    return translate_guest_address_slow(rdram, address);
}

// ---- Loads and stores through the translator --------------------------------------

inline uint32_t load_u32(uint8_t* rdram, uint32_t a) { return *reinterpret_cast<uint32_t*>(translate_guest_address(rdram, a)); }
inline uint16_t load_u16(uint8_t* rdram, uint32_t a) { return *reinterpret_cast<uint16_t*>(translate_guest_address(rdram, a ^ 2)); }
inline uint8_t load_u8(uint8_t* rdram, uint32_t a) { return *translate_guest_address(rdram, a ^ 3); }
inline int32_t load_s32(uint8_t* rdram, uint32_t a) { return static_cast<int32_t>(load_u32(rdram, a)); }
inline int16_t load_s16(uint8_t* rdram, uint32_t a) { return static_cast<int16_t>(load_u16(rdram, a)); }
inline int8_t load_s8(uint8_t* rdram, uint32_t a) { return static_cast<int8_t>(load_u8(rdram, a)); }
inline void store_u32(uint8_t* rdram, uint32_t a, uint32_t v) { *reinterpret_cast<uint32_t*>(translate_guest_address(rdram, a)) = v; }
inline void store_u16(uint8_t* rdram, uint32_t a, uint16_t v) { *reinterpret_cast<uint16_t*>(translate_guest_address(rdram, a ^ 2)) = v; }
inline void store_u8(uint8_t* rdram, uint32_t a, uint8_t v) { *translate_guest_address(rdram, a ^ 3) = v; }
// Doublewords: high word at a, low word at a + 4, each translated on its own.
inline uint64_t load_u64(uint8_t* rdram, uint32_t a) {
    uint64_t hi = load_u32(rdram, a);
    return (hi << 32) | load_u32(rdram, a + 4);
}
inline void store_u64(uint8_t* rdram, uint32_t a, uint64_t v) {
    store_u32(rdram, a, static_cast<uint32_t>(v >> 32));
    store_u32(rdram, a + 4, static_cast<uint32_t>(v));
}
inline float load_f32(uint8_t* rdram, uint32_t a) {
    uint32_t bits = load_u32(rdram, a);
    float f;
    __builtin_memcpy(&f, &bits, 4);
    return f;
}

// ---- Direct access (stack, heap and mod memory) -----------------------------------

// Host address of KSEG0 guest address a: rdram + (a - KSEG0 base), computed
// as the guest holds pointers (sign-extended) so that it reaches the whole window.
inline uint8_t* direct_guest_pointer(uint8_t* rdram, uint32_t a) {
    return rdram + sign_extend32(a) + int64_t{consoleos::kKseg0Base};
}
inline uint32_t& direct_u32(uint8_t* rdram, uint32_t a) { return *reinterpret_cast<uint32_t*>(direct_guest_pointer(rdram, a)); }
inline uint16_t& direct_u16(uint8_t* rdram, uint32_t a) { return *reinterpret_cast<uint16_t*>(direct_guest_pointer(rdram, a ^ 2)); }
inline uint8_t& direct_u8(uint8_t* rdram, uint32_t a) { return *direct_guest_pointer(rdram, a ^ 3); }

// The stack argument `index` (0 = sp+16, 1 = sp+20, ...) read through the translator,
// as natives read it.
inline uint32_t guest_stack_arg(uint8_t* rdram, const GuestContext* ctx, int index) {
    return load_u32(rdram, gpr_u32(ctx, guest_reg::sp) + 16u + 4u * static_cast<uint32_t>(index));
}

// ---- Code sections -----------------------------------------------------------------

// One generated function of a section (read only).
struct CodeFunction {
    GuestFunction* function;  // host entry, called with (rdram, ctx)
    uint32_t offset;          // first instruction, from the section start (same in ROM and RAM)
    uint32_t size;            // bytes of MIPS code
};

// One relocation record of a section, as the mod interface hands them out
// (ascending offset order); every section of this game has none.
struct CodeRelocation {
    uint32_t offset;          // of the patched word, from the section start
    uint32_t target_offset;   // within the target section
    uint16_t target_section;  // section number
    uint32_t type;            // MIPS relocation type
};

// One code section of the generated table.
struct CodeSection {
    uint32_t rom;             // cartridge offset of the first byte
    uint32_t ram;             // guest address the section was compiled for
    uint32_t size;            // bytes
    uint32_t reserved_zero;   // always 0
    const CodeFunction* functions;
    uint64_t num_functions;
    const CodeRelocation* relocations;
    uint64_t num_relocations;
    uint64_t slot;            // index into section_addresses; stable across sorting
};

// ---- Support routines (runtime) -----------------------------------------------------

// Status read: the status word sign-extended to 64 bits.
int64_t cop0_status_read(GuestContext* ctx);
// Status write: only bit 26 (FR) may change; it switches the float register view.
// Any other changed bit ends the process with exit status 1, silently.
void cop0_status_write(GuestContext* ctx, uint32_t value);
// `break` at guest address `vram`: the break handler when set, else exit status 1.
void do_break(uint32_t vram);
// A jump-table index out of range: exit status 1.
[[noreturn]] void switch_error(const char* function, uint32_t vram, uint32_t jump_table);
