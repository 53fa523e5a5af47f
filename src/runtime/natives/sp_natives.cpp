/*
 * Splits an RSP task into a load, which only remembers the address, and a start, which reads the
 * record's type and carries the task out on the calling thread. Both must come from the same host
 * thread, since the remembered address is thread-local. Audio goes through execute_rsp_task and
 * graphics through the renderer hook.
 */
#include "runtime/natives/sp_natives.h"

#include <cstring>
#include <mutex>
#include <string>

#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/memory/guest_trap.h"
#include "runtime/natives/guest_trap_reporting.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/natives/rsp_runner.h"
#include "runtime/os/events/console_events.h"

namespace recomp {
namespace {

// The task the calling guest thread loaded last: a per-thread slot of the SP natives (C ABI).
thread_local uint32_t t_loaded_task = 0;

}  // namespace

uint32_t loaded_sp_task() { return t_loaded_task; }

}  // namespace recomp

using namespace recomp;
using game_addresses::kSpTaskTrapValue;

void sp_task_load_native(uint8_t*, GuestContext* ctx) {
    t_loaded_task = guest_arg(ctx, 0);
    set_v0(ctx, t_loaded_task);
}

void sp_task_start_native(uint8_t* rdram, GuestContext* ctx) {
    uint32_t address = guest_arg(ctx, 0);
    // The 64-byte record must end within the 8 MiB of RDRAM: offset 0x7FFFC0 is the last that
    // fits.
    if (address != t_loaded_task || (address & 0x7FFFFFu) > 0x7FFFC0u) guest_trap(kTrapBadRequest, kSpTaskTrapValue);
    const auto* task = reinterpret_cast<const consoleos::OSTask*>(rdram + (address & 0x7FFFFFu));
    uint32_t type;
    std::memcpy(&type, task, 4);
    const AudioOutputHooks& audio = audio_output_hooks();
    if (type == consoleos::kAudioTaskType) {
        if (audio.count_audio_event) audio.count_audio_event(0, 1);
        int32_t context = audio.audio_measurement_context ? audio.audio_measurement_context() : 0;
        // A start of 0 stands for "not timed", so without a clock hook no timing is recorded.
        int64_t start = audio.audio_metrics_now ? audio.audio_metrics_now() : 0;
        if (!execute_rsp_task(rdram, task)) guest_trap(kTrapBadRequest, kSpTaskTrapValue);
        if (start != 0 && audio.audio_metrics_now && audio.record_audio_timing) {
            int64_t end = audio.audio_metrics_now();
            // A clock that stood still or went back is recorded as 0, since the negative
            // difference would become a huge unsigned value.
            audio.record_audio_timing(1, end > start ? static_cast<uint64_t>(end - start) : 0, context);
        }
        consoleos::post_sp_message();
        return;
    }
    if (type == consoleos::kGraphicsTaskType) {
        (void)translate_guest_address(rdram, address + consoleos::kTaskDataPtr);  // a fault here ends the run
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
            set_guest_trap_detail(error.empty() ? "the renderer refused the graphics task" : error);
            guest_trap(kTrapGraphicsRefused, address);
        }
        // Taking and releasing the mutex waits for its current holder to finish before the DP
        // message is posted.
        if (renderer.stats_mutex != nullptr) {
            renderer.stats_mutex->lock();
            renderer.stats_mutex->unlock();
        }
        consoleos::post_dp_message();
        return;
    }
    guest_trap(kTrapBadRequest, kSpTaskTrapValue);
}
