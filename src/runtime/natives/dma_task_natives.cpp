/*
 * Copies cartridge data into RDRAM, runs or forwards RSP tasks, and hands audio rates and buffers
 * to the host on behalf of guest code. Arguments come from the guest context, results go back in
 * its registers, and a finished DMA or task posts the console event a guest thread may be waiting
 * for. A task must be loaded before it is started, on the same host thread, because the loaded
 * address is thread-local. Bad DMA and audio requests return 0xFFFFFFFF, while bad tasks and
 * forbidden functions trap, which reports the stop and unwinds the thread with an exception.
 */
#include "runtime/natives/dma_task_natives.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/memory/guest_trap.h"
#include "runtime/memory/pi_bus.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/natives/rsp_runner.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/threads/thread_terminated.h"

namespace recomp {

using game_addresses::kSpTaskTrapValue;

namespace {

// Written by sp_task_load_native and compared by sp_task_start_native; 0 until this host thread
// loads a task.
thread_local uint32_t t_loaded_task = 0;
thread_local std::string t_trap_detail;

const char* trap_meaning(uint32_t code) {
    switch (code) {
        case kTrapDispatchFailed: return "no guest thread could be dispatched";
        case kTrapBadRequest: return "forbidden guest function or bad request";
        case kTrapGraphicsRefused: return "graphics task refused";
        case kTrapThreadReturned: return "dispatched guest thread returned";
        default: return "unknown trap";
    }
}

// The text is built before the detail is cleared, since the report reads it, and the clearing
// keeps it out of a later trap on the same thread. The throw unwinds the guest frames, so code
// after a trap does not run.
void report_trap_and_end_thread(uint32_t code, uint32_t value) {
    std::string text = guest_trap_report_text(code, value);
    t_trap_detail.clear();
    consoleos::show_error_message(text.c_str());
    throw consoleos::thread_terminated{};
}

}  // namespace

std::string guest_trap_report_text(uint32_t code, uint32_t value) {
    // The head needs at most 91 characters, with a ten-digit code and the longest meaning. The
    // detail has no length limit, so it is appended to the string instead of being formatted into
    // this buffer.
    char head[160];
    std::snprintf(head, sizeof(head), "Guest code stopped: trap %u (%s) at 0x%08X", code, trap_meaning(code), value);
    std::string text = head;
    if (!t_trap_detail.empty()) {
        text += ": ";
        text += t_trap_detail;
    }
    return text;
}

void set_guest_trap_detail(std::string detail) { t_trap_detail = std::move(detail); }

void install_guest_trap_reporting() { set_guest_trap_handler(&report_trap_and_end_thread); }

uint32_t loaded_sp_task() { return t_loaded_task; }

}  // namespace recomp

using namespace recomp;

// ---- Cartridge DMA ----------------------------------------------------------------------

void pi_start_dma_native(uint8_t* rdram, GuestContext* ctx) {
    uint32_t direction = guest_arg(ctx, 0);
    // The mask drops the top four address bits, so 0x10001000 becomes cartridge offset 0x1000.
    uint32_t cart = guest_arg(ctx, 1) & 0x0FFFFFFFu;
    uint32_t p = guest_arg(ctx, 2) & 0x7FFFFFu;
    uint32_t length = guest_arg(ctx, 3);
    PiBusState& pi = pi_bus_state();
    // Only direction 0, cartridge to RDRAM, is carried out. The offset is compared with the size
    // before the subtraction, so the remaining length cannot wrap. A refused request posts no PI
    // message; the guest learns of it from v0 alone.
    if (direction != 0 || cart > pi.cartridge_size || length > pi.cartridge_size - cart ||
        length > kGuestRdramSize - p) {
        consoleos::show_error_message(kPiDmaRefusedText);
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    set_pi_busy(pi.status);
    // Sections are registered at this address while the bytes still go to p. The first and the
    // last megabyte are moved: 0x080000 gives 0x280000 and 0x780000 gives 0x480000, while 0x123000
    // stays as it is.
    uint32_t load_address = p < 0x100000u ? p + 0x200000u : p < 0x700000u ? p : p - 0x300000u;
    {
        // One lock covers the copy and the section update, so another holder of this mutex cannot
        // see new code bytes paired with the old section table. A zero length skips both but still
        // completes and posts its message.
        std::lock_guard<std::mutex> lock(section_tlb_mutex());
        if (length != 0) {
            copy_be_to_rdram(rdram, p, pi.cartridge_data + cart, length);
            load_sections_for_rom_dma(cart, load_address, length);
        }
    }
    // Busy is cleared before the message is posted, so a thread woken by it does not find its own
    // finished transfer still marked busy.
    clear_pi_busy(pi.status);
    consoleos::post_pi_message();
    set_v0(ctx, 0);
}

// The copy is complete when pi_start_dma_native returns, so the caller has no transfer of its own
// left to wait for.
void pi_device_busy_native(uint8_t*, GuestContext* ctx) { set_v0(ctx, 0); }

// DMA and guest loads work on the same host array, so there is no second cached copy to write back
// or discard.
void cache_maintenance_native(uint8_t*, GuestContext*) {}

// ---- RSP tasks --------------------------------------------------------------------------

void sp_task_load_native(uint8_t*, GuestContext* ctx) {
    t_loaded_task = guest_arg(ctx, 0);
    set_v0(ctx, t_loaded_task);
}

void sp_task_start_native(uint8_t* rdram, GuestContext* ctx) {
    uint32_t address = guest_arg(ctx, 0);
    // The task must be the one this thread loaded last. The bound leaves room for 64 bytes inside
    // the 8 MB window: 0x7FFFC0 + 0x40 = 0x800000.
    if (address != t_loaded_task || (address & 0x7FFFFFu) > 0x7FFFC0u) guest_trap(kTrapBadRequest, kSpTaskTrapValue);
    const auto* task = reinterpret_cast<const consoleos::OSTask*>(rdram + (address & 0x7FFFFFu));
    uint32_t type;
    std::memcpy(&type, task, 4);
    const AudioOutputHooks& audio = audio_output_hooks();
    if (type == consoleos::kAudioTaskType) {
        // Each audio hook may be null, so each is tested before its call. A start time of 0 means
        // no measurement was taken and suppresses the timing record below.
        if (audio.count_audio_event) audio.count_audio_event(0, 1);
        int32_t context = audio.audio_measurement_context ? audio.audio_measurement_context() : 0;
        int64_t start = audio.audio_metrics_now ? audio.audio_metrics_now() : 0;
        if (!execute_rsp_task(rdram, task)) guest_trap(kTrapBadRequest, kSpTaskTrapValue);
        if (start != 0 && audio.audio_metrics_now && audio.record_audio_timing) {
            int64_t end = audio.audio_metrics_now();
            // A clock that did not advance is recorded as 0; the unsigned cast would turn a
            // negative difference into a huge duration.
            audio.record_audio_timing(1, end > start ? static_cast<uint64_t>(end - start) : 0, context);
        }
        // Posted after the task has run, so a guest thread that waits for it does not read the
        // output too early.
        consoleos::post_sp_message();
        return;
    }
    if (type == consoleos::kGraphicsTaskType) {
        (void)translate_guest_address(rdram, address + consoleos::kTaskDataPtr);  // a fault here ends the run
        // The SP message goes out before the renderer is asked, and the DP message only after it
        // has taken the task. A refused task has therefore already signalled SP when it traps.
        consoleos::post_sp_message();
        const RendererTaskHooks& renderer = renderer_task_hooks();
        std::string error;
        bool taken = false;
        if (renderer.submit_graphics_task == nullptr) {
            error = "no renderer is installed to take graphics tasks";
        } else {
            taken = renderer.submit_graphics_task(rdram, kGuestRdramSize, address, error);
        }
        if (!taken) {
            // The detail is stored per thread, so it must be set on the trapping thread just
            // before the trap that reports it.
            set_guest_trap_detail(error.empty() ? "the renderer refused the graphics task" : error);
            guest_trap(kTrapGraphicsRefused, address);
        }
        if (renderer.stats_mutex != nullptr) {
            renderer.stats_mutex->lock();
            renderer.stats_mutex->unlock();
        }
        consoleos::post_dp_message();
        return;
    }
    guest_trap(kTrapBadRequest, kSpTaskTrapValue);
}

// ---- Audio interface --------------------------------------------------------------------

void ai_set_frequency_native(uint8_t* rdram, GuestContext* ctx) {
    int32_t rate = static_cast<int32_t>(guest_arg(ctx, 0));
    if (rate <= 0) {
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    uint32_t clock = load_u32(rdram, game_addresses::kViClockWord);
    float k1 = load_f32(rdram, game_addresses::kAiDacBiasFloat);
    float k2 = load_f32(rdram, game_addresses::kAiDacWrapFloat);
    // The divisor is the clock over the requested rate plus a bias from guest memory, reduced once
    // by the wrap value when it reaches it.
    float x = static_cast<float>(clock) / static_cast<float>(rate) + k1;
    if (x >= k2) x -= k2;
    // A value the conversion cannot represent is refused like a too-high rate.
    if (!std::isfinite(x) || x < -2147483648.0f || x >= 2147483648.0f) {
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    // The range test above has to come first, because converting an out-of-range float to an
    // integer is undefined in C++.
    int32_t dac = static_cast<int32_t>(x);
    if (dac < 132) {
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    // The guest and the host both get the rate the whole divisor really gives, not the requested
    // one: a clock of 48,681,812 and a divisor of 1521 give 32006. The minimum of 132 also rules
    // out division by zero.
    int32_t actual = static_cast<int32_t>(clock) / dac;
    set_v0(ctx, static_cast<uint32_t>(actual));
    consoleos::set_audio_frequency(static_cast<uint32_t>(actual));
}

void ai_get_status_native(uint8_t*, GuestContext* ctx) {
    const AudioOutputHooks& audio = audio_output_hooks();
    bool full = audio.audio_queue_full == nullptr || audio.audio_queue_full();
    set_v0(ctx, full ? 0x80000000u : 0u);
}

void ai_set_next_buffer_native(uint8_t* rdram, GuestContext* ctx) {
    // Removes the segment bits, so 0xA0123450 and 0x80123450 both become 0x00123450.
    uint32_t a = guest_arg(ctx, 0) & 0x1FFFFFFFu;
    uint32_t length = guest_arg(ctx, 1);
    if (a > kGuestRdramSize || length > kGuestRdramSize - a || (length % 4) != 0) {
        set_v0(ctx, 0xFFFFFFFFu);
        return;
    }
    const AudioOutputHooks& audio = audio_output_hooks();
    // Cleared before queueing, so the result read afterwards cannot be left over from an earlier
    // buffer.
    if (audio.reset_audio_submit_result) audio.reset_audio_submit_result();
    // The checked physical address is what is handed on, so a KSEG1 buffer
    // reaches the same RDRAM bytes as its KSEG0 alias.
    consoleos::queue_audio_buffer(rdram, a, length);
    uint8_t accepted = audio.audio_submit_result ? audio.audio_submit_result() : 0;
    // Maps an accepted result of 1 to 0 and a refused 0 to 0xFFFFFFFF.
    set_v0(ctx, static_cast<uint32_t>(accepted) - 1u);
}

// ---- Replaced game routines -------------------------------------------------------------

void read_record_table_word_native(uint8_t* rdram, GuestContext* ctx) {
    uint32_t table = load_u32(rdram, game_addresses::kRecordTableWord);
    // Records are 12 bytes long and the word sits at offset 8, so index 3 reads table + 44.
    set_v0(ctx, load_u32(rdram, table + guest_arg(ctx, 0) * 12u + 8u));
    set_v1(ctx, table);
}

void call_guest_0042d190_native(uint8_t* rdram, GuestContext* ctx) {
    // The function is looked up by address on every call instead of being bound at link time.
    resolve_guest_function(rdram, ctx, 0x0042D190u)(rdram, ctx);
}

// The index byte picks one of two jobs: below 8 it sets a single flag bit in the structure the
// caller holds in s0, otherwise it copies eight bytes into the record. The first path relies on
// the caller's s0 and s1, not just on its argument.
void update_flag_bits_native(uint8_t* rdram, GuestContext* ctx) {
    uint32_t record = guest_arg(ctx, 0);
    uint8_t index = load_u8(rdram, record + 0x7Fu);
    if (index < 8) {
        static constexpr uint8_t kOffset[8] = {0x7B, 0x7A, 0x7B, 0x79, 0x78, 0x7B, 0x78, 0x79};
        static constexpr uint8_t kBit[8] = {2, 6, 6, 7, 0, 5, 1, 6};
        uint32_t physical = (gpr_u32(ctx, guest_reg::s0) + kOffset[index]) & 0x7FFFFFu;
        // RDRAM words are kept in host order, so a guest byte address is flipped with 3 to find
        // its byte. Index 3 sets bit 7 (0x80) of the byte at s0 + 0x79; if that is physical
        // 0x1079, host byte 0x107A changes.
        rdram[physical ^ 3] |= static_cast<uint8_t>(1u << kBit[index]);
        ctx->gpr[guest_reg::v0] = ctx->gpr[guest_reg::s0 + 1];
        return;
    }
    uint32_t source = load_u32(rdram, game_addresses::kFlagSourceWord);
    store_u32(rdram, record + 0x84u, load_u32(rdram, source));
    store_u32(rdram, record + 0x88u, load_u32(rdram, source + 4u));
}

// ---- Trap natives -----------------------------------------------------------------------

void trap_guest_0040184c(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x0040184Cu); }
// These trap natives pass their own guest address as the value, so the report shows which
// forbidden function was reached.
void trap_guest_004037d4(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x004037D4u); }
void trap_guest_00264b1c(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x00264B1Cu); }
void trap_guest_00264b2c(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x00264B2Cu); }
void trap_guest_002ad870(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x002AD870u); }
void trap_guest_002b2400(uint8_t*, GuestContext*) { guest_trap(kTrapBadRequest, 0x002B2400u); }

// ---- Probe hooks ------------------------------------------------------------------------

void toggle_debug_probe() {}

int debug_probe_guest_state(uint8_t*, uint32_t, uint32_t) { return 0; }
