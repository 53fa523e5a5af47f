/*
 * Native versions of three guest routines, which take arguments from the guest registers, work on
 * guest memory and leave results in the registers or the record.
 */
#include "runtime/game/replaced_routines.h"

#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/memory/guest_memory.h"

using namespace recomp;

void read_record_table_word_native(uint8_t* rdram, GuestContext* ctx) {
    uint32_t table = load_u32(rdram, game_addresses::kRecordTableWord);
    // Records are 12 bytes long and the word sits at +8, so a0 = 2 reads table + 32.
    set_v0(ctx, load_u32(rdram, table + guest_arg(ctx, 0) * 12u + 8u));
    set_v1(ctx, table);
}

void call_guest_0042d190_native(uint8_t* rdram, GuestContext* ctx) {
    resolve_guest_function(rdram, ctx, 0x0042D190u)(rdram, ctx);
}

void update_flag_bits_native(uint8_t* rdram, GuestContext* ctx) {
    uint32_t record = guest_arg(ctx, 0);
    uint8_t index = load_u8(rdram, record + 0x7Fu);
    if (index < 8) {
        static constexpr uint8_t kOffset[8] = {0x7B, 0x7A, 0x7B, 0x79, 0x78, 0x7B, 0x78, 0x79};
        static constexpr uint8_t kBit[8] = {2, 6, 6, 7, 0, 5, 1, 6};
        // The mask keeps the address within 8 MiB, and ^ 3 finds the byte in word-swapped memory.
        // Index 3 sets bit 7 (0x80) of the byte at s0 + 0x79.
        uint32_t physical = (gpr_u32(ctx, guest_reg::s0) + kOffset[index]) & 0x7FFFFFu;
        rdram[physical ^ 3] |= static_cast<uint8_t>(1u << kBit[index]);
        // Copies the whole register after s0, not just its low 32 bits.
        ctx->gpr[guest_reg::v0] = ctx->gpr[guest_reg::s0 + 1];
        return;
    }
    uint32_t source = load_u32(rdram, game_addresses::kFlagSourceWord);
    store_u32(rdram, record + 0x84u, load_u32(rdram, source));
    store_u32(rdram, record + 0x88u, load_u32(rdram, source + 4u));
}
