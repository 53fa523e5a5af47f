#pragma once
// The console CPU's instruction words (MIPS II/III integer, the Status
// register of coprocessor 0, and coprocessor 1) decoded once into records the
// live interpreter runs. A word the decoder does not know is refused: a
// function holding one is not made.
#include <cstdint>

namespace recomp::mods::live {

enum class MipsOpKind : uint8_t {
    // integer arithmetic and logic
    sll, srl, sra, sllv, srlv, srav, dsll, dsrl, dsra, dsll32, dsrl32, dsra32, dsllv, dsrlv, dsrav,
    add, addu, sub, subu, and_, or_, xor_, nor, slt, sltu, dadd, daddu, dsub, dsubu,
    addi, addiu, slti, sltiu, andi, ori, xori, lui, daddi, daddiu,
    mult, multu, div, divu, dmult, dmultu, ddiv, ddivu, mfhi, mthi, mflo, mtlo,
    // traps and system
    teq, tne, tge, tgeu, tlt, tltu, teqi, tnei, tgei, tgeiu, tlti, tltiu, brk, sync, syscall,
    // jumps and branches
    j, jal, jr, jalr, beq, bne, blez, bgtz, bltz, bgez, bltzal, bgezal,
    beql, bnel, blezl, bgtzl, bltzl, bgezl, bltzall, bgezall, bc1f, bc1t, bc1fl, bc1tl,
    // memory
    lb, lbu, lh, lhu, lw, lwu, ld, lwl, lwr, ldl, ldr, ll, lld, sb, sh, sw, sd, swl, swr, sdl, sdr, sc, scd,
    lwc1, ldc1, swc1, sdc1, cache,
    // coprocessor 0 (Status only) and coprocessor 1 moves
    mfc0, mtc0, mfc1, dmfc1, mtc1, dmtc1, cfc1, ctc1,
    // coprocessor 1 arithmetic: fmt in MipsOp::fmt (16 single, 17 double, 20 word, 21 long)
    fadd, fsub, fmul, fdiv, fsqrt, fabs, fmov, fneg,
    round_l, trunc_l, ceil_l, floor_l, round_w, trunc_w, ceil_w, floor_w,
    cvt_s, cvt_d, cvt_w, cvt_l, fcompare,
};

struct MipsOp {
    MipsOpKind kind = MipsOpKind::sll;
    uint8_t rs = 0, rt = 0, rd = 0, sa = 0;  // for COP1 arithmetic: fs = rd, ft = rt, fd = sa
    uint8_t fmt = 0;                         // COP1 format; for fcompare also the condition in `cond`
    uint8_t cond = 0;
    int32_t imm = 0;                         // sign- or zero-extended immediate as the op uses it
    uint32_t target = 0;                     // 26-bit jump index (j, jal), or the break/trap code
    uint32_t word = 0;
    // Index into the function's link table (call bindings, section-relative
    // immediates); kNoLink for none.
    uint32_t link = 0xFFFFFFFFu;
};

inline constexpr uint32_t kNoLink = 0xFFFFFFFFu;

// True and `op` filled for a known word.
bool decode_mips(uint32_t word, MipsOp& op);

// True for the ops with a delay slot (every jump and branch; the interpreter
// asks this of every instruction it runs).
inline bool has_delay_slot(MipsOpKind kind) { return kind >= MipsOpKind::j && kind <= MipsOpKind::bc1tl; }
// True for branch-likely ops (the delay slot runs only when taken).
bool is_branch_likely(MipsOpKind kind);

}  // namespace recomp::mods::live
