/*
 * Turns one 32-bit instruction word into a MipsOp by table lookup in at most two steps.
 * decode_mips unpacks the register fields and the immediate first, then the top six bits either
 * name the op directly or pick a helper that looks at a second field: funct for opcode 0, rt for
 * opcode 1, fmt for opcode 17. The helpers fill the same record in place and count on the word and
 * the sign-extended immediate already being there. Nothing is kept between calls, and a false
 * result may leave the record partly filled, so its contents then mean nothing.
 */
#include "mods/live/mips_decoder.h"

namespace recomp::mods::live {

namespace {

using K = MipsOpKind;

// Reads op.word for the break and trap codes, so the word has to be stored in the record before
// this is called. The register and shift fields are left as decode_mips unpacked them.
bool special(uint32_t funct, MipsOp& op) {
    switch (funct) {
    case 0: op.kind = K::sll; return true;
    case 2: op.kind = K::srl; return true;
    case 3: op.kind = K::sra; return true;
    case 4: op.kind = K::sllv; return true;
    case 6: op.kind = K::srlv; return true;
    case 7: op.kind = K::srav; return true;
    case 8: op.kind = K::jr; return true;
    case 9: op.kind = K::jalr; return true;
    case 12: op.kind = K::syscall; return true;
    // The break code is the 20 bits between opcode and funct. They overlap rs, rt, rd and sa, so
    // those fields hold pieces of the code here and not register numbers.
    case 13: op.kind = K::brk; op.target = (op.word >> 6) & 0xFFFFF; return true;
    case 15: op.kind = K::sync; return true;
    case 16: op.kind = K::mfhi; return true;
    case 17: op.kind = K::mthi; return true;
    case 18: op.kind = K::mflo; return true;
    case 19: op.kind = K::mtlo; return true;
    case 20: op.kind = K::dsllv; return true;
    case 22: op.kind = K::dsrlv; return true;
    case 23: op.kind = K::dsrav; return true;
    case 24: op.kind = K::mult; return true;
    case 25: op.kind = K::multu; return true;
    case 26: op.kind = K::div; return true;
    case 27: op.kind = K::divu; return true;
    case 28: op.kind = K::dmult; return true;
    case 29: op.kind = K::dmultu; return true;
    case 30: op.kind = K::ddiv; return true;
    case 31: op.kind = K::ddivu; return true;
    case 32: op.kind = K::add; return true;
    case 33: op.kind = K::addu; return true;
    case 34: op.kind = K::sub; return true;
    case 35: op.kind = K::subu; return true;
    case 36: op.kind = K::and_; return true;
    case 37: op.kind = K::or_; return true;
    case 38: op.kind = K::xor_; return true;
    case 39: op.kind = K::nor; return true;
    case 42: op.kind = K::slt; return true;
    case 43: op.kind = K::sltu; return true;
    case 44: op.kind = K::dadd; return true;
    case 45: op.kind = K::daddu; return true;
    case 46: op.kind = K::dsub; return true;
    case 47: op.kind = K::dsubu; return true;
    // Register traps name rs and rt, which leaves just ten bits (6 to 15) for the code, against
    // twenty for break.
    case 48: op.kind = K::tge; op.target = (op.word >> 6) & 0x3FF; return true;
    case 49: op.kind = K::tgeu; op.target = (op.word >> 6) & 0x3FF; return true;
    case 50: op.kind = K::tlt; op.target = (op.word >> 6) & 0x3FF; return true;
    case 51: op.kind = K::tltu; op.target = (op.word >> 6) & 0x3FF; return true;
    case 52: op.kind = K::teq; op.target = (op.word >> 6) & 0x3FF; return true;
    case 54: op.kind = K::tne; op.target = (op.word >> 6) & 0x3FF; return true;
    case 56: op.kind = K::dsll; return true;
    case 58: op.kind = K::dsrl; return true;
    case 59: op.kind = K::dsra; return true;
    // The shift amount in sa stays 0 to 31 here; the extra 32 is carried by the kind alone. A
    // dsll32 with sa 4 therefore shifts by 36, and whoever runs the op has to add the 32.
    case 60: op.kind = K::dsll32; return true;
    case 62: op.kind = K::dsrl32; return true;
    case 63: op.kind = K::dsra32; return true;
    default: return false;
    }
}

// Opcode 1 has no second register operand: its rt field selects the op. The immediate is not
// touched here, because the traps want it as a plain value and the branches want it scaled, which
// decode_mips does afterwards.
bool regimm(uint32_t rt, MipsOp& op) {
    switch (rt) {
    case 0: op.kind = K::bltz; return true;
    case 1: op.kind = K::bgez; return true;
    case 2: op.kind = K::bltzl; return true;
    case 3: op.kind = K::bgezl; return true;
    case 8: op.kind = K::tgei; return true;
    case 9: op.kind = K::tgeiu; return true;
    case 10: op.kind = K::tlti; return true;
    case 11: op.kind = K::tltiu; return true;
    case 12: op.kind = K::teqi; return true;
    case 14: op.kind = K::tnei; return true;
    case 16: op.kind = K::bltzal; return true;
    case 17: op.kind = K::bgezal; return true;
    case 18: op.kind = K::bltzall; return true;
    case 19: op.kind = K::bgezall; return true;
    default: return false;
    }
}

// Expects fmt to be 16, 17, 20 or 21, as cop1 passes it. The format is recorded first because one
// kind, such as fadd, serves both single and double.
bool cop1_arith(uint32_t fmt, uint32_t funct, MipsOp& op) {
    op.fmt = static_cast<uint8_t>(fmt);
    // Word (20) and long (21) are integer formats held in float registers. They can only be the
    // source of a conversion to single or double, so arithmetic and compares on them are refused.
    const bool fixed = fmt == 20 || fmt == 21;
    if (fixed) {
        if (funct == 32) { op.kind = K::cvt_s; return true; }
        if (funct == 33) { op.kind = K::cvt_d; return true; }
        return false;
    }
    // The sixteen compares fill funct 48 to 63 and share one kind, with the low four bits kept as
    // the condition: funct 60 gives cond 12.
    if (funct >= 48) {
        op.kind = K::fcompare;
        op.cond = static_cast<uint8_t>(funct & 15);
        return true;
    }
    // Indexed directly by funct, so the order of the entries is the encoding and must not be
    // rearranged: 0 to 7 are arithmetic, 8 to 11 round to long, 12 to 15 round to word. Funct 13
    // gives trunc_w.
    static const K table[16] = {K::fadd,    K::fsub,    K::fmul,    K::fdiv,     K::fsqrt,   K::fabs,
                                K::fmov,    K::fneg,    K::round_l, K::trunc_l,  K::ceil_l,  K::floor_l,
                                K::round_w, K::trunc_w, K::ceil_w,  K::floor_w};
    if (funct < 16) {
        op.kind = table[funct];
        return true;
    }
    switch (funct) {
    // Converting a format to itself is not an instruction, so single to single is refused here and
    // double to double in the next case.
    case 32: if (fmt == 16) return false; op.kind = K::cvt_s; return true;
    case 33: if (fmt == 17) return false; op.kind = K::cvt_d; return true;
    case 36: op.kind = K::cvt_w; return true;
    case 37: op.kind = K::cvt_l; return true;
    default: return false;
    }
}

bool cop1(MipsOp& op) {
    const uint32_t w = op.word;
    const uint32_t fmt = (w >> 21) & 31;
    switch (fmt) {
    case 0: op.kind = K::mfc1; return true;
    case 1: op.kind = K::dmfc1; return true;
    case 2: op.kind = K::cfc1; return true;
    case 4: op.kind = K::mtc1; return true;
    case 5: op.kind = K::dmtc1; return true;
    case 6: op.kind = K::ctc1; return true;
    case 8:
        // Bit 16 chooses branch on true or on false and bit 17 makes the branch likely, so the
        // value 3 is bc1tl.
        switch ((w >> 16) & 3) {
        case 0: op.kind = K::bc1f; break;
        case 1: op.kind = K::bc1t; break;
        case 2: op.kind = K::bc1fl; break;
        default: op.kind = K::bc1tl; break;
        }
        if (((w >> 18) & 7) != 0) return false;  // condition codes other than 0 are not on this CPU
        op.imm = static_cast<int32_t>(static_cast<int16_t>(w & 0xFFFF)) * 4;
        return true;
    case 16: case 17: case 20: case 21: return cop1_arith(fmt, w & 63, op);
    default: return false;
    }
}

}  // namespace

bool decode_mips(uint32_t word, MipsOp& op) {
    // Clears whatever an earlier decode left in the record. This also resets link to no link, so a
    // link has to be assigned after decoding.
    op = MipsOp{};
    op.word = word;
    // The fields are cut out for every word, whatever its format. In a jump they are just slices
    // of the target, so the kind decides which of them may be used.
    op.rs = static_cast<uint8_t>((word >> 21) & 31);
    op.rt = static_cast<uint8_t>((word >> 16) & 31);
    op.rd = static_cast<uint8_t>((word >> 11) & 31);
    op.sa = static_cast<uint8_t>((word >> 6) & 31);
    // Going through int16_t extends the sign: 0xFFFF becomes -1. This is the default immediate,
    // and the cases below replace it where an op needs another form.
    const int32_t simm = static_cast<int16_t>(word & 0xFFFF);
    const int32_t zimm = static_cast<int32_t>(word & 0xFFFF);
    op.imm = simm;
    const uint32_t opcode = word >> 26;
    switch (opcode) {
    // The all-zero word lands here with funct 0 and decodes as sll of register 0 by 0, the usual
    // nop.
    case 0: return special(word & 63, op);
    case 1:
        if (!regimm(op.rt, op)) return false;
        // Relies on the enum order: the branches regimm can return lie between bltz and bgezall,
        // while its traps come earlier. Moving kinds in the enum can break this test and
        // has_delay_slot.
        if (op.kind >= K::bltz && op.kind <= K::bgezall) op.imm = simm * 4;
        return true;
    // The target stays a raw word index. To get an address it must be multiplied by 4 and joined
    // with the upper bits of the program counter: 0x0C000100 is a jal with target 0x100, byte
    // offset 0x400 in its 256 MB region.
    case 2: op.kind = K::j; op.target = word & 0x3FFFFFF; return true;
    case 3: op.kind = K::jal; op.target = word & 0x3FFFFFF; return true;
    // Branch offsets count instructions, so they are stored in bytes, relative to the delay slot:
    // an immediate of 0xFFFF becomes -4, the branch itself.
    case 4: op.kind = K::beq; op.imm = simm * 4; return true;
    case 5: op.kind = K::bne; op.imm = simm * 4; return true;
    case 6: op.kind = K::blez; op.imm = simm * 4; return true;
    case 7: op.kind = K::bgtz; op.imm = simm * 4; return true;
    case 8: op.kind = K::addi; return true;
    case 9: op.kind = K::addiu; return true;
    case 10: op.kind = K::slti; return true;
    case 11: op.kind = K::sltiu; return true;
    // Logical immediates are zero-extended: 0xFFFF must act as 65535, since -1 would also set or
    // keep the upper bits.
    case 12: op.kind = K::andi; op.imm = zimm; return true;
    case 13: op.kind = K::ori; op.imm = zimm; return true;
    case 14: op.kind = K::xori; op.imm = zimm; return true;
    // The shift is done unsigned so that it cannot overflow a signed value. 0x8000 ends up as the
    // negative number 0x80000000, which sign-extends correctly when widened to a 64-bit register.
    case 15: op.kind = K::lui; op.imm = static_cast<int32_t>(static_cast<uint32_t>(zimm) << 16); return true;
    case 16:
        // Only the Status register (12) is the program's to read and write.
        if (op.rd != 12 || (word & 0x7FF) != 0) return false;
        // For coprocessor 0 the rs field is the direction, 0 to read and 4 to write; the general
        // register is in rt.
        if (op.rs == 0) { op.kind = K::mfc0; return true; }
        if (op.rs == 4) { op.kind = K::mtc0; return true; }
        return false;
    case 17: return cop1(op);
    case 20: op.kind = K::beql; op.imm = simm * 4; return true;
    case 21: op.kind = K::bnel; op.imm = simm * 4; return true;
    case 22: op.kind = K::blezl; op.imm = simm * 4; return true;
    case 23: op.kind = K::bgtzl; op.imm = simm * 4; return true;
    case 24: op.kind = K::daddi; return true;
    case 25: op.kind = K::daddiu; return true;
    case 26: op.kind = K::ldl; return true;
    case 27: op.kind = K::ldr; return true;
    case 32: op.kind = K::lb; return true;
    case 33: op.kind = K::lh; return true;
    case 34: op.kind = K::lwl; return true;
    case 35: op.kind = K::lw; return true;
    case 36: op.kind = K::lbu; return true;
    case 37: op.kind = K::lhu; return true;
    case 38: op.kind = K::lwr; return true;
    case 39: op.kind = K::lwu; return true;
    case 40: op.kind = K::sb; return true;
    case 41: op.kind = K::sh; return true;
    case 42: op.kind = K::swl; return true;
    case 43: op.kind = K::sw; return true;
    case 44: op.kind = K::sdl; return true;
    case 45: op.kind = K::sdr; return true;
    case 46: op.kind = K::swr; return true;
    case 47: op.kind = K::cache; return true;
    case 48: op.kind = K::ll; return true;
    case 49: op.kind = K::lwc1; return true;
    case 52: op.kind = K::lld; return true;
    case 53: op.kind = K::ldc1; return true;
    case 55: op.kind = K::ld; return true;
    case 56: op.kind = K::sc; return true;
    case 57: op.kind = K::swc1; return true;
    case 60: op.kind = K::scd; return true;
    case 61: op.kind = K::sdc1; return true;
    case 63: op.kind = K::sd; return true;
    default: return false;
    }
}

// The kinds are listed one by one because a range would not do: bc1f and bc1t sit between bgezall
// and bc1fl in the enum and are not likely branches.
bool is_branch_likely(MipsOpKind kind) {
    switch (kind) {
    case K::beql: case K::bnel: case K::blezl: case K::bgtzl: case K::bltzl: case K::bgezl:
    case K::bltzall: case K::bgezall: case K::bc1fl: case K::bc1tl:
        return true;
    default:
        return false;
    }
}

}  // namespace recomp::mods::live
