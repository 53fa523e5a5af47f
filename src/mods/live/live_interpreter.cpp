// The predecoded interpreter behind every live-made function.
//
// Choices where the console's behaviour and the game's generated code part:
// the generated code never raises the CPU's exceptions, so neither does this:
// add, addi, sub, dadd, daddi and dsub wrap as their unsigned forms do, loads
// and stores do not check alignment, and a trap whose condition holds calls
// do_break with the trap's address. Division by zero and the most negative
// number divided by -1 give the results the console's CPU gives.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "mods/live/live_function.h"
#include "runtime/layout/console_records.h"

namespace recomp::mods::live {

namespace {

using K = MipsOpKind;

// ---- Memory ------------------------------------------------------------------------

// Host address of the guest address `a` (already XORed for bytes and
// halfwords): KSEG0 inside the read-write window directly, the rest through
// the translator (which throws for what nothing maps).
inline uint8_t* host(uint8_t* rdram, uint32_t a) {
    // The unsigned subtraction wraps for addresses below KSEG0, so one comparison checks both ends
    // of the window.
    if (a - consoleos::kKseg0Base < kGuestWindowSize) return rdram + (a - consoleos::kKseg0Base);
    return translate_guest_address(rdram, a);
}
// Words are kept in host order and copied without a swap. On a little-endian host that puts the
// guest's first byte at host offset 3, which is why the narrower accesses below change the low
// address bits.
inline uint32_t rd32(uint8_t* rdram, uint32_t a) {
    uint32_t v;
    std::memcpy(&v, host(rdram, a), 4);
    return v;
}
inline void wr32(uint8_t* rdram, uint32_t a, uint32_t v) { std::memcpy(host(rdram, a), &v, 4); }
// The guest is big-endian, so the upper word is at the lower address. Each half is translated on
// its own.
inline uint64_t rd64(uint8_t* rdram, uint32_t a) { return (uint64_t(rd32(rdram, a)) << 32) | rd32(rdram, a + 4); }
inline void wr64(uint8_t* rdram, uint32_t a, uint64_t v) {
    wr32(rdram, a, uint32_t(v >> 32));
    wr32(rdram, a + 4, uint32_t(v));
}
// Swaps the two halfwords of a word: the one at guest offset 0 is at host offset 2.
inline uint16_t rd16(uint8_t* rdram, uint32_t a) {
    uint16_t v;
    std::memcpy(&v, host(rdram, a ^ 2), 2);
    return v;
}
inline void wr16(uint8_t* rdram, uint32_t a, uint16_t v) { std::memcpy(host(rdram, a ^ 2), &v, 2); }
// Mirrors the four bytes of a word: guest offset 1 is at host offset 2.
inline uint8_t rd8(uint8_t* rdram, uint32_t a) { return *host(rdram, a ^ 3); }
inline void wr8(uint8_t* rdram, uint32_t a, uint8_t v) { *host(rdram, a ^ 3) = v; }

// ---- Registers -----------------------------------------------------------------------

inline int64_t sx32(uint32_t v) { return int64_t(int32_t(v)); }

// Guest register access for one activation. Writes to register 0 are dropped, while reads take it
// from the context like the others and so rely on it holding zero there.
struct Regs {
    GuestContext* ctx;
    uint64_t get(int r) const { return ctx->gpr[r]; }
    uint32_t w(int r) const { return uint32_t(ctx->gpr[r]); }
    void set(int r, uint64_t v) {
        if (r != 0) ctx->gpr[r] = v;
    }
    // A 32-bit result is sign-extended into the 64-bit register, so 0x80000000 becomes
    // 0xFFFFFFFF80000000. The comparisons and branches look at all 64 bits and depend on this
    // form.
    void set32(int r, uint32_t v) { set(r, uint64_t(sx32(v))); }
};

// Double and 64-bit views of a float register: its own slot under FR=1, the
// even slot of its pair under FR=0.
inline FprSlot& dslot(GuestContext* ctx, int n) { return ctx->fpr[ctx->float_mode ? n : (n & ~1)]; }
// Copies the bits of the register word; nothing is converted.
inline float fget(GuestContext* ctx, int n) {
    float f;
    std::memcpy(&f, fpr_word(ctx, n), 4);
    return f;
}
inline void fset(GuestContext* ctx, int n, float f) { std::memcpy(fpr_word(ctx, n), &f, 4); }
inline double dget(GuestContext* ctx, int n) { return dslot(ctx, n).d; }
inline void dset(GuestContext* ctx, int n, double d) { dslot(ctx, n).d = d; }

// Float to integer as the host's conversion instructions give it: a NaN or a
// value out of range gives the most negative integer.
template <typename I>
I to_integer(double v) {
    // The test is written as a negation so that a NaN, which fails every comparison, also lands
    // here. The upper bound is the negated minimum because it is an exact power of two, while the
    // largest 64-bit integer has no exact double. For int32_t, 2147483648.0 gives -2147483648.
    if (!(v >= double(std::numeric_limits<I>::min()) && v < -double(std::numeric_limits<I>::min())))
        return std::numeric_limits<I>::min();
    return I(v);
}
template <typename I>
I round_as(double v, int mode) {
    // The mode numbers are those of the FCSR rounding bits, so cvt can pass them straight through.
    // For -2.5, modes 0 to 3 give -2, -2, -2 and -3.
    double r;
    switch (mode) {
    case 0: r = std::nearbyint(v); break;  // nearest, ties to even (the default rounding)
    case 1: r = std::trunc(v); break;
    case 2: r = std::ceil(v); break;
    default: r = std::floor(v); break;
    }
    return to_integer<I>(r);
}

// ---- One activation -------------------------------------------------------------------

struct Activation {
    // The state of one run of one function. The context is shared with whatever the function
    // calls, while fcsr belongs to this run alone and starts at zero.
    uint8_t* rdram;
    GuestContext* ctx;
    const LiveFunction& fn;
    Regs r;
    uint32_t fcsr = 0;  // condition bit 23 and the rounding mode in bits 0-1

    bool condition() const { return (fcsr >> 23) & 1; }

    // The value an instruction uses as its immediate: the decoded one, unless its link carries a
    // section half, which is then worked out from the table on every run.
    int32_t immediate(const MipsOp& op) const {
        if (op.link == kNoLink) return op.imm;
        const LiveLink& link = fn.links[op.link];
        if (!link.has_immediate) return op.imm;
        const LiveSectionImmediate& s = link.immediate;
        const uint32_t value = s.table[s.section] + s.offset;
        // Adding 0x8000 makes up for the sign extension of the low half. For 0x80128000 the high
        // half is 0x80130000 and the low half is -0x8000, which add up to the address again.
        if (s.half == LiveSectionImmediate::Half::high) return int32_t((value + 0x8000u) & 0xFFFF0000u);
        // The low half is what lui's partner adds, sign-extended; ori takes it as it stands.
        if (op.kind == K::ori || op.kind == K::andi || op.kind == K::xori) return int32_t(value & 0xFFFFu);
        return int32_t(int16_t(value & 0xFFFFu));
    }
    // The sum wraps at 32 bits, so the upper half of the base register plays no part.
    uint32_t address(const MipsOp& op) const { return r.w(op.rs) + uint32_t(immediate(op)); }

    // Reports the link-time address of the instruction. If do_break returns, execution goes on
    // with the next instruction.
    void trap(bool holds, uint32_t index) const {
        if (holds) fn.runtime->do_break(fn.vram + 4 * index);
    }

    // Runs one instruction that is not a control transfer. The index is needed only to work out
    // the address given to do_break.
    void execute(const MipsOp& op, uint32_t index);
    void cop1(const MipsOp& op);
};

// Made part of the run loop at both its calls: called, every operation paid a
// call and the saving of six registers, and every one went through the same
// single jump of the switch (a checksum loop ran at a half to a third of the
// speed it runs at inlined, and its speed varied from run to run).
[[gnu::always_inline]] inline void Activation::execute(const MipsOp& op, uint32_t index) {
    const int rs = op.rs, rt = op.rt, rd = op.rd, sa = op.sa;
    switch (op.kind) {
    case K::sll: r.set32(rd, r.w(rt) << sa); break;
    case K::srl: r.set32(rd, r.w(rt) >> sa); break;
    // Works on the low 32 bits as a signed number, so bit 31 fills in from the left whatever the
    // upper half holds.
    case K::sra: r.set32(rd, uint32_t(int32_t(r.w(rt)) >> sa)); break;
    // The CPU uses five bits of the count. Without the mask a count of 32 or more would be
    // undefined in C++.
    case K::sllv: r.set32(rd, r.w(rt) << (r.w(rs) & 31)); break;
    case K::srlv: r.set32(rd, r.w(rt) >> (r.w(rs) & 31)); break;
    case K::srav: r.set32(rd, uint32_t(int32_t(r.w(rt)) >> (r.w(rs) & 31))); break;
    case K::dsll: r.set(rd, r.get(rt) << sa); break;
    case K::dsrl: r.set(rd, r.get(rt) >> sa); break;
    case K::dsra: r.set(rd, uint64_t(int64_t(r.get(rt)) >> sa)); break;
    // The field holds 0 to 31 and the instruction means 32 to 63, so the shift stays below the
    // register width.
    case K::dsll32: r.set(rd, r.get(rt) << (sa + 32)); break;
    case K::dsrl32: r.set(rd, r.get(rt) >> (sa + 32)); break;
    case K::dsra32: r.set(rd, uint64_t(int64_t(r.get(rt)) >> (sa + 32))); break;
    case K::dsllv: r.set(rd, r.get(rt) << (r.get(rs) & 63)); break;
    case K::dsrlv: r.set(rd, r.get(rt) >> (r.get(rs) & 63)); break;
    case K::dsrav: r.set(rd, uint64_t(int64_t(r.get(rt)) >> (r.get(rs) & 63))); break;
    // Unsigned arithmetic makes the wrap well defined, where a signed overflow in C++ would not
    // be.
    case K::add: case K::addu: r.set32(rd, r.w(rs) + r.w(rt)); break;
    case K::sub: case K::subu: r.set32(rd, r.w(rs) - r.w(rt)); break;
    case K::and_: r.set(rd, r.get(rs) & r.get(rt)); break;
    case K::or_: r.set(rd, r.get(rs) | r.get(rt)); break;
    case K::xor_: r.set(rd, r.get(rs) ^ r.get(rt)); break;
    case K::nor: r.set(rd, ~(r.get(rs) | r.get(rt))); break;
    case K::slt: r.set(rd, int64_t(r.get(rs)) < int64_t(r.get(rt)) ? 1 : 0); break;
    case K::sltu: r.set(rd, r.get(rs) < r.get(rt) ? 1 : 0); break;
    case K::dadd: case K::daddu: r.set(rd, r.get(rs) + r.get(rt)); break;
    case K::dsub: case K::dsubu: r.set(rd, r.get(rs) - r.get(rt)); break;
    case K::addi: case K::addiu: r.set32(rt, r.w(rs) + uint32_t(immediate(op))); break;
    case K::daddi: case K::daddiu: r.set(rt, r.get(rs) + uint64_t(int64_t(immediate(op)))); break;
    case K::slti: r.set(rt, int64_t(r.get(rs)) < int64_t(immediate(op)) ? 1 : 0); break;
    // The immediate is sign-extended first and compared as unsigned afterwards: with -1 the result
    // is 1 for every value except all ones.
    case K::sltiu: r.set(rt, r.get(rs) < uint64_t(int64_t(immediate(op))) ? 1 : 0); break;
    // The logical immediates are zero-extended, so the mask drops any sign bits the decoded value
    // carries.
    case K::andi: r.set(rt, r.get(rs) & uint64_t(uint32_t(immediate(op)) & 0xFFFFu)); break;
    case K::ori: r.set(rt, r.get(rs) | uint64_t(uint32_t(immediate(op)) & 0xFFFFu)); break;
    case K::xori: r.set(rt, r.get(rs) ^ uint64_t(uint32_t(immediate(op)) & 0xFFFFu)); break;
    // Nothing is shifted here: the immediate already has to be the value in its final position, as
    // the high half from a section table is.
    case K::lui: r.set(rt, uint64_t(int64_t(immediate(op)))); break;
    case K::mult: {
        const int64_t p = int64_t(int32_t(r.w(rs))) * int64_t(int32_t(r.w(rt)));
        ctx->lo = uint64_t(sx32(uint32_t(p)));
        ctx->hi = uint64_t(sx32(uint32_t(uint64_t(p) >> 32)));
        break;
    }
    // The operands are unsigned, yet both result halves are still sign-extended like every 32-bit
    // result.
    case K::multu: {
        const uint64_t p = uint64_t(r.w(rs)) * uint64_t(r.w(rt));
        ctx->lo = uint64_t(sx32(uint32_t(p)));
        ctx->hi = uint64_t(sx32(uint32_t(p >> 32)));
        break;
    }
    case K::div: {
        const int32_t a = int32_t(r.w(rs)), b = int32_t(r.w(rt));
        // Tested first because the host's division by zero is undefined. 7 / 0 leaves -1 in lo and
        // 7 in hi; -7 / 0 leaves 1 and -7.
        if (b == 0) {
            ctx->lo = uint64_t(a >= 0 ? int64_t(-1) : int64_t(1));
            ctx->hi = uint64_t(int64_t(a));
        } else if (a == std::numeric_limits<int32_t>::min() && b == -1) {
            // The true quotient, 2147483648, does not fit, so lo keeps the dividend and the
            // remainder is 0. The plain division below would overflow.
            ctx->lo = uint64_t(int64_t(a));
            ctx->hi = 0;
        } else {
            // C++ truncates toward zero as the CPU does, and the remainder takes the dividend's
            // sign: -7 / 2 gives -3 and -1.
            ctx->lo = uint64_t(int64_t(a / b));
            ctx->hi = uint64_t(int64_t(a % b));
        }
        break;
    }
    case K::divu: {
        const uint32_t a = r.w(rs), b = r.w(rt);
        // A zero divisor gives all ones as the quotient and the dividend as the remainder.
        ctx->lo = uint64_t(sx32(b == 0 ? 0xFFFFFFFFu : a / b));
        ctx->hi = uint64_t(sx32(b == 0 ? a : a % b));
        break;
    }
    case K::dmult: {
        // The full product needs 128 bits; lo takes the lower 64 and hi the upper 64.
        const __int128 p = __int128(int64_t(r.get(rs))) * __int128(int64_t(r.get(rt)));
        ctx->lo = uint64_t(p);
        ctx->hi = uint64_t(static_cast<unsigned __int128>(p) >> 64);
        break;
    }
    case K::dmultu: {
        const unsigned __int128 p = static_cast<unsigned __int128>(r.get(rs)) * r.get(rt);
        ctx->lo = uint64_t(p);
        ctx->hi = uint64_t(p >> 64);
        break;
    }
    case K::ddiv: {
        const int64_t a = int64_t(r.get(rs)), b = int64_t(r.get(rt));
        // The same two special cases as div, at 64 bits.
        if (b == 0) {
            ctx->lo = uint64_t(a >= 0 ? int64_t(-1) : int64_t(1));
            ctx->hi = uint64_t(a);
        } else if (a == std::numeric_limits<int64_t>::min() && b == -1) {
            ctx->lo = uint64_t(a);
            ctx->hi = 0;
        } else {
            ctx->lo = uint64_t(a / b);
            ctx->hi = uint64_t(a % b);
        }
        break;
    }
    case K::ddivu: {
        const uint64_t a = r.get(rs), b = r.get(rt);
        ctx->lo = b == 0 ? ~uint64_t(0) : a / b;
        ctx->hi = b == 0 ? a : a % b;
        break;
    }
    case K::mfhi: r.set(rd, ctx->hi); break;
    case K::mflo: r.set(rd, ctx->lo); break;
    case K::mthi: ctx->hi = r.get(rs); break;
    case K::mtlo: ctx->lo = r.get(rs); break;
    case K::teq: trap(r.get(rs) == r.get(rt), index); break;
    case K::tne: trap(r.get(rs) != r.get(rt), index); break;
    case K::tge: trap(int64_t(r.get(rs)) >= int64_t(r.get(rt)), index); break;
    case K::tgeu: trap(r.get(rs) >= r.get(rt), index); break;
    case K::tlt: trap(int64_t(r.get(rs)) < int64_t(r.get(rt)), index); break;
    case K::tltu: trap(r.get(rs) < r.get(rt), index); break;
    // The trap immediates are taken from the instruction directly, since no relocation is accepted
    // for these kinds.
    case K::teqi: trap(int64_t(r.get(rs)) == int64_t(op.imm), index); break;
    case K::tnei: trap(int64_t(r.get(rs)) != int64_t(op.imm), index); break;
    case K::tgei: trap(int64_t(r.get(rs)) >= int64_t(op.imm), index); break;
    case K::tgeiu: trap(r.get(rs) >= uint64_t(int64_t(op.imm)), index); break;
    case K::tlti: trap(int64_t(r.get(rs)) < int64_t(op.imm), index); break;
    case K::tltiu: trap(r.get(rs) < uint64_t(int64_t(op.imm)), index); break;
    case K::brk: fn.runtime->do_break(fn.vram + 4 * index); break;
    // Loads and stores go straight to host memory, so there is no cache state to act on here.
    case K::sync: case K::cache: break;
    case K::syscall: fn.runtime->do_break(fn.vram + 4 * index); break;
    // ---- loads and stores
    case K::lb: r.set(rt, uint64_t(int64_t(int8_t(rd8(rdram, address(op)))))); break;
    case K::lbu: r.set(rt, rd8(rdram, address(op))); break;
    case K::lh: r.set(rt, uint64_t(int64_t(int16_t(rd16(rdram, address(op)))))); break;
    case K::lhu: r.set(rt, rd16(rdram, address(op))); break;
    case K::lw: case K::ll: r.set32(rt, rd32(rdram, address(op))); break;
    case K::lwu: r.set(rt, rd32(rdram, address(op))); break;
    case K::ld: case K::lld: r.set(rt, rd64(rdram, address(op))); break;
    case K::sb: wr8(rdram, address(op), uint8_t(r.get(rt))); break;
    case K::sh: wr16(rdram, address(op), uint16_t(r.get(rt))); break;
    case K::sw: wr32(rdram, address(op), r.w(rt)); break;
    case K::sd: wr64(rdram, address(op), r.get(rt)); break;
    // No reservation is kept from ll, so the store takes place each time and rt reports success.
    // An ll/sc retry loop therefore ends on its first pass. The value is stored before rt is
    // overwritten.
    case K::sc: wr32(rdram, address(op), r.w(rt)); r.set(rt, 1); break;
    case K::scd: wr64(rdram, address(op), r.get(rt)); r.set(rt, 1); break;
    // Loads the bytes from the address to the end of its word into the top of the register and
    // keeps the rest. With the word 0x11223344, rt 0xAABBCCDD and n = 1, the result is 0x223344DD.
    case K::lwl: {
        const uint32_t a = address(op), n = a & 3, word = rd32(rdram, a & ~3u);
        const uint32_t keep = n == 0 ? 0 : (r.w(rt) & ((1u << (8 * n)) - 1));
        r.set32(rt, (word << (8 * n)) | keep);
        break;
    }
    // The counterpart of lwl: the bytes from the start of the word up to the address go to the
    // bottom of the register. With the same values and n = 1, the shift is 16 and the result is
    // 0xAABB1122.
    case K::lwr: {
        const uint32_t a = address(op), n = a & 3, word = rd32(rdram, a & ~3u);
        const uint32_t shift = 8 * (3 - n);
        const uint32_t keep = shift == 0 ? 0 : (r.w(rt) & ~(0xFFFFFFFFu >> shift));
        r.set32(rt, (word >> shift) | keep);
        break;
    }
    // Stores the top bytes of the register from the address to the end of the word. The word is
    // read first so that the bytes before the address survive: the same values and n = 1 write
    // 0x11AABBCC.
    case K::swl: {
        const uint32_t a = address(op), n = a & 3, word = rd32(rdram, a & ~3u);
        const uint32_t keep = n == 0 ? 0 : (word & ~(0xFFFFFFFFu >> (8 * n)));
        wr32(rdram, a & ~3u, keep | (r.w(rt) >> (8 * n)));
        break;
    }
    // Stores the bottom bytes of the register from the start of the word up to the address. With
    // the same values and n = 1, 0xCCDD3344 is written.
    case K::swr: {
        const uint32_t a = address(op), n = a & 3, word = rd32(rdram, a & ~3u);
        const uint32_t shift = 8 * (3 - n);
        const uint32_t keep = shift == 0 ? 0 : (word & ((1u << shift) - 1));
        wr32(rdram, a & ~3u, (r.w(rt) << shift) | keep);
        break;
    }
    // The doubleword forms follow the same scheme with n from 0 to 7. Shifts reach at most 56
    // bits, so none is as wide as the value. With n = 3, the low three bytes of rt are kept and
    // the other five come from memory.
    case K::ldl: {
        const uint32_t a = address(op), n = a & 7;
        const uint64_t dword = rd64(rdram, a & ~7u);
        const uint64_t keep = n == 0 ? 0 : (r.get(rt) & ((uint64_t(1) << (8 * n)) - 1));
        r.set(rt, (dword << (8 * n)) | keep);
        break;
    }
    case K::ldr: {
        const uint32_t a = address(op), n = a & 7;
        const uint64_t dword = rd64(rdram, a & ~7u);
        const uint32_t shift = 8 * (7 - n);
        const uint64_t keep = shift == 0 ? 0 : (r.get(rt) & ~(~uint64_t(0) >> shift));
        r.set(rt, (dword >> shift) | keep);
        break;
    }
    // Like swl, this reads the whole doubleword and writes it back, so bytes before the address
    // are rewritten with their old values.
    case K::sdl: {
        const uint32_t a = address(op), n = a & 7;
        const uint64_t dword = rd64(rdram, a & ~7u);
        const uint64_t keep = n == 0 ? 0 : (dword & ~(~uint64_t(0) >> (8 * n)));
        wr64(rdram, a & ~7u, keep | (r.get(rt) >> (8 * n)));
        break;
    }
    case K::sdr: {
        const uint32_t a = address(op), n = a & 7;
        const uint64_t dword = rd64(rdram, a & ~7u);
        const uint32_t shift = 8 * (7 - n);
        const uint64_t keep = shift == 0 ? 0 : (dword & ((uint64_t(1) << shift) - 1));
        wr64(rdram, a & ~7u, (r.get(rt) << shift) | keep);
        break;
    }
    // The bits move as an integer, so a NaN pattern or an integer held in a float register arrives
    // unchanged.
    case K::lwc1: *fpr_word(ctx, rt) = rd32(rdram, address(op)); break;
    case K::swc1: wr32(rdram, address(op), *fpr_word(ctx, rt)); break;
    // Goes through dslot, so under FR=0 an odd register number reaches the even slot of its pair.
    case K::ldc1: dslot(ctx, rt).u64 = rd64(rdram, address(op)); break;
    case K::sdc1: wr64(rdram, address(op), dslot(ctx, rt).u64); break;
    // ---- coprocessor moves
    case K::mfc0: r.set(rt, uint64_t(fn.runtime->status_read(ctx))); break;
    case K::mtc0: fn.runtime->status_write(ctx, r.w(rt)); break;
    // The decoder's rd field names the float register in these moves, and rt the general one.
    case K::mfc1: r.set32(rt, *fpr_word(ctx, rd)); break;
    case K::mtc1: *fpr_word(ctx, rd) = r.w(rt); break;
    case K::dmfc1: r.set(rt, dslot(ctx, rd).u64); break;
    case K::dmtc1: dslot(ctx, rd).u64 = r.get(rt); break;
    case K::cfc1: r.set32(rt, rd == 31 ? fcsr : (rd == 0 ? 0x00000B00u : 0u)); break;
    // The whole word is kept, so this can change both the condition bit and the rounding mode.
    // Writes to other control registers have no effect.
    case K::ctc1: if (rd == 31) fcsr = r.w(rt); break;
    // Float arithmetic, conversions and comparisons are handled there; a kind without a case in
    // either switch ends in that function's throw.
    default: cop1(op); break;
    }
}

// Works on the float registers, with the operands in the decoder's rt, rd and sa fields. The fmt
// value is 16 for single, 17 for double and 20 for a 32-bit integer; the conversions take what
// remains as a 64-bit integer.
void Activation::cop1(const MipsOp& op) {
    const int ft = op.rt, fs = op.rd, fd = op.sa;
    const bool single = op.fmt == 16;
    // Only cvt_w and cvt_l use this mode. The round, trunc, ceil and floor kinds each bring their
    // own.
    const int mode = int(fcsr & 3);
    switch (op.kind) {
    case K::fadd: if (single) fset(ctx, fd, fget(ctx, fs) + fget(ctx, ft)); else dset(ctx, fd, dget(ctx, fs) + dget(ctx, ft)); break;
    case K::fsub: if (single) fset(ctx, fd, fget(ctx, fs) - fget(ctx, ft)); else dset(ctx, fd, dget(ctx, fs) - dget(ctx, ft)); break;
    case K::fmul: if (single) fset(ctx, fd, fget(ctx, fs) * fget(ctx, ft)); else dset(ctx, fd, dget(ctx, fs) * dget(ctx, ft)); break;
    case K::fdiv: if (single) fset(ctx, fd, fget(ctx, fs) / fget(ctx, ft)); else dset(ctx, fd, dget(ctx, fs) / dget(ctx, ft)); break;
    case K::fsqrt: if (single) fset(ctx, fd, std::sqrt(fget(ctx, fs))); else dset(ctx, fd, std::sqrt(dget(ctx, fs))); break;
    case K::fabs: if (single) fset(ctx, fd, std::fabs(fget(ctx, fs))); else dset(ctx, fd, std::fabs(dget(ctx, fs))); break;
    // Copies bits instead of a float value, so whatever the register holds is kept exactly.
    case K::fmov: if (single) *fpr_word(ctx, fd) = *fpr_word(ctx, fs); else dslot(ctx, fd).u64 = dslot(ctx, fs).u64; break;
    case K::fneg: if (single) fset(ctx, fd, -fget(ctx, fs)); else dset(ctx, fd, -dget(ctx, fs)); break;
    case K::round_l: case K::trunc_l: case K::ceil_l: case K::floor_l: {
        const int m = op.kind == K::round_l ? 0 : op.kind == K::trunc_l ? 1 : op.kind == K::ceil_l ? 2 : 3;
        // Widening a single to double is exact, so one rounding path serves both formats.
        dslot(ctx, fd).u64 = uint64_t(round_as<int64_t>(single ? double(fget(ctx, fs)) : dget(ctx, fs), m));
        break;
    }
    case K::round_w: case K::trunc_w: case K::ceil_w: case K::floor_w: {
        const int m = op.kind == K::round_w ? 0 : op.kind == K::trunc_w ? 1 : op.kind == K::ceil_w ? 2 : 3;
        *fpr_word(ctx, fd) = uint32_t(round_as<int32_t>(single ? double(fget(ctx, fs)) : dget(ctx, fs), m));
        break;
    }
    // The same input can give different results depending on an earlier ctc1: 2.5 becomes 2 in
    // mode 0 and 3 in mode 2.
    case K::cvt_w: *fpr_word(ctx, fd) = uint32_t(round_as<int32_t>(single ? double(fget(ctx, fs)) : dget(ctx, fs), mode)); break;
    case K::cvt_l: dslot(ctx, fd).u64 = uint64_t(round_as<int64_t>(single ? double(fget(ctx, fs)) : dget(ctx, fs), mode)); break;
    case K::cvt_s:
        switch (op.fmt) {
        case 17: fset(ctx, fd, float(dget(ctx, fs))); break;
        case 20: fset(ctx, fd, float(int32_t(*fpr_word(ctx, fs)))); break;
        default: fset(ctx, fd, float(int64_t(dslot(ctx, fs).u64))); break;
        }
        break;
    case K::cvt_d:
        switch (op.fmt) {
        case 16: dset(ctx, fd, double(fget(ctx, fs))); break;
        case 20: dset(ctx, fd, double(int32_t(*fpr_word(ctx, fs)))); break;
        default: dset(ctx, fd, double(int64_t(dslot(ctx, fs).u64))); break;
        }
        break;
    case K::fcompare: {
        // Both formats are compared as doubles, which changes no outcome because the widening is
        // exact.
        const double a = single ? double(fget(ctx, fs)) : dget(ctx, fs);
        const double b = single ? double(fget(ctx, ft)) : dget(ctx, ft);
        const bool unordered = std::isnan(a) || std::isnan(b);
        // The low three bits of cond list the outcomes that count as true: 1 for unordered, 2 for
        // equal, 4 for less. With cond 6, 1.0 against 2.0 holds through the less bit, and a NaN on
        // either side gives false.
        const bool holds = unordered ? (op.cond & 1) != 0 : (((op.cond & 2) && a == b) || ((op.cond & 4) && a < b));
        // Only bit 23 changes, so the rounding mode in the low bits survives a comparison.
        fcsr = holds ? (fcsr | (1u << 23)) : (fcsr & ~(1u << 23));
        break;
    }
    default:
        throw std::logic_error("live interpreter: an instruction without a handler");
    }
}

// ---- Control transfers ------------------------------------------------------------------

void call(Activation& act, const MipsOp& op, uint32_t target) {
    // The target matters only on the get_function path; a slot or event binding decides the callee
    // by itself. A register call without a link also ends at that lookup.
    const LiveFunction& fn = act.fn;
    if (op.link != kNoLink) {
        const LiveCallBinding& b = fn.links[op.link].call;
        switch (b.kind) {
        // The pointer is read through the slot at each call, so a function put there after the
        // code was made takes effect at the next call.
        case LiveCallBinding::Kind::slot: (*b.slot)(act.rdram, act.ctx); return;
        case LiveCallBinding::Kind::event: fn.runtime->trigger_event(act.rdram, act.ctx, b.number); return;
        case LiveCallBinding::Kind::by_address: break;
        }
    }
    fn.runtime->get_function(target)(act.rdram, act.ctx);
}

// A zero in the table means the section has no address yet. With the section at 0x80400000 and an
// offset of 0x120, the function runs at 0x80400120.
uint32_t run_address(const LiveFunction& fn) {
    const uint32_t section = fn.run_section ? *fn.run_section : 0;
    return section != 0 ? section + fn.run_offset : fn.vram;
}

// Has to come before each way out of the run loop: a return, a tail call, and running past the
// last instruction.
void leave(Activation& act) {
    if (act.fn.return_hook >= 0) act.fn.runtime->run_hook(act.rdram, act.ctx, uint64_t(act.fn.return_hook));
}

}  // namespace

// Steps through the decoded instructions by index. For a control transfer it settles the
// condition, target and link register first, then runs the delay slot, and only then moves on, so
// the delay slot cannot alter a decision already made. Calls recurse on the host stack with the
// same context.
void run_live_function(uint8_t* rdram, GuestContext* ctx, const LiveFunction& fn) {
    Activation act{rdram, ctx, fn, Regs{ctx}};
    if (fn.entry_hook >= 0) fn.runtime->run_hook(rdram, ctx, uint64_t(fn.entry_hook));
    const uint32_t count = uint32_t(fn.ops.size());
    uint32_t i = 0;
    Regs& r = act.r;
    while (i < count) {
        const MipsOp& op = fn.ops[i];
        if (!has_delay_slot(op.kind)) {
            act.execute(op, i);
            ++i;
            continue;
        }
        const uint32_t pc = fn.vram + 4 * i;
        // The offset is in bytes and counts from the delay slot: at word 5 an immediate of -12
        // leads to word 3. Jumps replace this value below.
        const uint32_t branch_target = pc + 4 + uint32_t(op.imm);
        bool taken = true;
        bool is_call = false;
        uint32_t target = branch_target;
        switch (op.kind) {
        // The 26-bit field supplies bits 2 to 27, and the top four come from the delay slot's
        // address. From 0x80001000, a field of 0x40000 leads to 0x80100000.
        case K::j: target = ((pc + 4) & 0xF0000000u) | (op.target << 2); break;
        case K::jal:
            target = ((pc + 4) & 0xF0000000u) | (op.target << 2);
            is_call = true;
            // Set before the delay slot runs, which may read or replace it. Coming back from the
            // call does not depend on it, since the loop simply goes on two words later.
            r.set32(31, pc + 8);
            break;
        case K::jr: target = r.w(op.rs); break;
        case K::jalr:
            // Read before the link is written, in case both name the same register.
            target = r.w(op.rs);
            is_call = true;
            r.set32(op.rd, pc + 8);
            break;
        case K::beq: case K::beql: taken = r.get(op.rs) == r.get(op.rt); break;
        case K::bne: case K::bnel: taken = r.get(op.rs) != r.get(op.rt); break;
        case K::blez: case K::blezl: taken = int64_t(r.get(op.rs)) <= 0; break;
        case K::bgtz: case K::bgtzl: taken = int64_t(r.get(op.rs)) > 0; break;
        case K::bltz: case K::bltzl: taken = int64_t(r.get(op.rs)) < 0; break;
        case K::bgez: case K::bgezl: taken = int64_t(r.get(op.rs)) >= 0; break;
        case K::bltzal: case K::bltzall:
            // Tested before register 31 is overwritten, because rs may be that register. The link
            // is written even when the branch is not taken.
            taken = int64_t(r.get(op.rs)) < 0;
            is_call = taken;
            r.set32(31, pc + 8);
            break;
        case K::bgezal: case K::bgezall:
            taken = int64_t(r.get(op.rs)) >= 0;
            is_call = taken;
            r.set32(31, pc + 8);
            break;
        case K::bc1f: case K::bc1fl: taken = !act.condition(); break;
        case K::bc1t: case K::bc1tl: taken = act.condition(); break;
        default: break;
        }
        if (!taken && is_branch_likely(op.kind)) {
            i += 2;  // the delay slot runs only when a likely branch is taken
            continue;
        }
        // The index passed is the delay slot's own, so a trap there reports its own address.
        if (i + 1 < count) act.execute(fn.ops[i + 1], i + 1);
        if (!taken) {
            i += 2;
            continue;
        }
        if (is_call) {
            // The callee runs to its end on the same context before the loop continues after the
            // delay slot.
            call(act, op, target);
            i += 2;
            continue;
        }
        // A jump through register 31 is taken as the return whatever value it holds; the host's
        // own return leads back to the caller.
        if (op.kind == K::jr && op.rs == 31) {
            leave(act);
            return;
        }
        // A jump or branch: inside the function it continues there; anywhere
        // else the function ends by calling what is there (a tail call). A
        // register holds an address where the code runs, an encoded target
        // one relative to the link address.
        const uint32_t start = op.kind == K::jr ? run_address(fn) : fn.vram;
        // The unsigned checks accept only whole words of this function. With a start of 0x80001000
        // and 8 words, 0x80001010 continues at index 4, while 0x80001020 is outside. A jump back
        // to index 0 does not run the entry hook again.
        if (target >= start && target - start < 4 * count && ((target - start) & 3) == 0) {
            i = (target - start) / 4;
            continue;
        }
        // The hook runs before the callee, because this function has nothing left to do once the
        // callee returns.
        leave(act);
        call(act, op, target);
        return;
    }
    // Running past the last word counts as a return.
    leave(act);
}

// The caller sets vram beforehand, as the error texts use it. On failure, ops holds the
// instructions decoded before the refused word.
bool decode_live_function(const uint8_t* code, uint32_t count, LiveFunction& out, std::string& error) {
    out.ops.clear();
    out.ops.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Built byte by byte, so neither the host's byte order nor the alignment of the code
        // matters.
        const uint32_t word = (uint32_t(code[4 * i]) << 24) | (uint32_t(code[4 * i + 1]) << 16) |
                              (uint32_t(code[4 * i + 2]) << 8) | uint32_t(code[4 * i + 3]);
        MipsOp op;
        if (!decode_mips(word, op)) {
            char text[96];
            std::snprintf(text, sizeof text, "unknown instruction 0x%08X at 0x%08X", word, out.vram + 4 * i);
            error = text;
            return false;
        }
        // The run loop hands a delay slot to execute, which has no case for control transfers, so
        // such a pair is refused here before it can run.
        if (i > 0 && has_delay_slot(op.kind) && has_delay_slot(out.ops.back().kind)) {
            char text[96];
            std::snprintf(text, sizeof text, "jump or branch in a delay slot at 0x%08X", out.vram + 4 * i);
            error = text;
            return false;
        }
        out.ops.push_back(op);
    }
    return true;
}

}  // namespace recomp::mods::live
