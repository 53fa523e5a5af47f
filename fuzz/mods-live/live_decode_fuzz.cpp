// Random instruction words made into a live function: decoding never fails
// other than by refusing, entry points are made for what decodes, and a
// function of register-only instructions (integer and float arithmetic, no
// memory, jumps, traps or coprocessor 0) runs on a context filled from the
// input, under the sanitizers.
#include <cstdint>
#include <cstring>
#include <string>

#include "mods/live/live_function.h"
#include "mods/live/live_thunks.h"

// The translator is the runtime's; register-only code never reaches it.
uint8_t* translate_guest_address_slow(uint8_t*, uint32_t) { __builtin_trap(); }

namespace {

using K = recomp::mods::live::MipsOpKind;

bool register_only(K kind) {
    if (kind <= K::mtlo) return true;  // integer arithmetic, logic, shifts, hi/lo
    switch (kind) {
    case K::sync: case K::mfc1: case K::dmfc1: case K::mtc1: case K::dmtc1: case K::cfc1: case K::ctc1:
        return true;
    default:
        return kind >= K::fadd;
    }
}

void enter(uint8_t* rdram, GuestContext* ctx, uint64_t fn) {
    recomp::mods::live::run_live_function(rdram, ctx, *reinterpret_cast<const recomp::mods::live::LiveFunction*>(fn));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    GuestContext ctx{};
    const size_t state = std::min(size - 8, sizeof ctx.gpr + sizeof ctx.fpr + 8);
    std::memcpy(&ctx, data + 8, state);  // registers, float registers and the first state word
    const bool fr1 = data[0] & 1;
    if (fr1) {
        set_fr1(&ctx);
    } else {
        set_fr0(&ctx);
    }
    ctx.gpr[0] = 0;
    const uint8_t* code = data + 8 + state;
    const uint32_t words = uint32_t((size - 8 - state) / 4);
    recomp::mods::live::LiveFunction fn;
    fn.vram = 0x81000000u;
    std::string error;
    if (!recomp::mods::live::decode_live_function(code, words, fn, error)) return 0;
    recomp::mods::live::EntryPoints entries;
    if (!entries.make({{&enter, reinterpret_cast<uint64_t>(&fn)}}, error)) __builtin_trap();
    for (const auto& op : fn.ops)
        if (!register_only(op.kind)) return 0;
    recomp::mods::live::LiveRuntime runtime;
    fn.runtime = &runtime;
    entries.entry(0)(nullptr, &ctx);
    if (ctx.gpr[0] != 0) __builtin_trap();  // r0 stays zero
    return 0;
}
