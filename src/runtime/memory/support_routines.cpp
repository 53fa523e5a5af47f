#include "runtime/memory/support_routines.h"

#include <atomic>

#include "platform/process_exit.h"

namespace {
constexpr uint32_t kStatusFrBit = 1u << 26;
// Called by the generated code's break routine (C ABI), which carries no object.
std::atomic<recomp::BreakHandler> g_break_handler{nullptr};
}  // namespace

void recomp::set_break_handler(BreakHandler handler) { g_break_handler.store(handler); }

int64_t cop0_status_read(GuestContext* ctx) { return sign_extend32(ctx->status); }

void cop0_status_write(GuestContext* ctx, uint32_t value) {
    uint32_t changed = ctx->status ^ value;
    if (changed & kStatusFrBit) {
        if (value & kStatusFrBit)
            set_fr1(ctx);
        else
            set_fr0(ctx);
        changed &= ~kStatusFrBit;
    }
    // Only the float register mode is emulated; any other Status change means the
    // game expects hardware behaviour the port does not have.
    if (changed != 0) platform::quick_exit_process(1);
    ctx->status = value;
}

void do_break(uint32_t vram) {
    if (recomp::BreakHandler handler = g_break_handler.load()) {
        handler(vram);
        return;
    }
    platform::quick_exit_process(1);
}

void switch_error(const char* function, uint32_t vram, uint32_t jump_table) {
    platform::quick_exit_process(1);
}

void get_memory_size_native(uint8_t* rdram, GuestContext* ctx) { set_v0_u64(ctx, 0x800000); }
