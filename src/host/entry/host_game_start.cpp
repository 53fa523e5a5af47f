// The game-start service: the game-init and thread-start hooks and the native
// main handoff.
#include "host/entry/host_callbacks.h"

#include <atomic>

#include "host/entry/host_callback_state.h"
#include "host/entry/host_port.h"
#include "host/run/input_replay.h"
#include "host/run/run_checks.h"
#include "host/run/run_status.h"
#include "runtime/game/rom.h"
#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/memory/pi_bus.h"
#include "runtime/memory/support_routines.h"
#include "runtime/os/threads/thread_terminated.h"

namespace qova::kelvane {
namespace {

// The pointer refers to a register of this same context, so each context needs its own call.
void set_float_mode_64(GuestContext* ctx) {
    ctx->float_mode = 1;
    ctx->odd_fpr = &ctx->fpr[1].u32[0];
}

}  // namespace

// Runs before the game's code is loaded: a memory mismatch throws before any section or override
// is registered.
void prepare_game_start(uint8_t* rdram, GuestContext* ctx) {
    set_float_mode_64(ctx);
    const ::recomp::RomImageView rom = ::recomp::current_rom_image();
    // The bus gets its view of the ROM only when one is attached; otherwise this step is skipped.
    if (::recomp::PiBusState* bus = ::recomp::attached_pi_bus())
        ::recomp::set_pi_rom_view(*bus, {rom.data, rom.size});
    RunCounters& counters = run_counters();
    counters.runtime_initialized.store(1);
    counters.rdram_allocated_and_protected.store(rdram != nullptr ? 1 : 0);
    // Must precede the input poll below, which fetches the base through host_rdram and would
    // otherwise miss it.
    receive_host_rdram(rdram);

    uint32_t size = 0;
    uint32_t word = 0;
    if (rdram) {
        // The native call leaves its result in a register, so it gets a scratch context and the
        // game's own registers stay untouched.
        GuestContext scratch{};
        ::get_memory_size_native(rdram, &scratch);
        // Register 2 is the MIPS return-value register.
        size = static_cast<uint32_t>(scratch.gpr[2]);
        word = load_u32(rdram, consoleos::kMemorySizeWord);
    }
    // The input path is polled once so that its first real use finds it warm;
    // the answers do not matter here.
    uint16_t buttons = 0;
    float x = 0.0f, y = 0.0f;
    (void)controller_connected();
    (void)read_controller_input(0, &buttons, &x, &y);
    (void)input_replay_enabled(input_replay());

    // Both the call's answer and the word in guest memory must be 0x800000, which is 8 MiB. With a
    // null rdram, size stays 0.
    if (!rdram || size != 0x800000u || word != size) {
        record_run_failure("memory_profile_mismatch",
                           "native RDRAM/API/IPL3 state does not match the configured profile");
        throw consoleos::thread_terminated{};
    }
    ::recomp::load_code_sections(0x1000u, 0x00200400u, 0x100000u);
    ::recomp::register_native_override(game_addresses::kMainFunction, native_main_handoff);
    ::recomp::register_native_override(game_addresses::kIdleThreadEntry,
                                       ::recomp::find_function_in_sections(game_addresses::kIdleThreadEntry));
    ::recomp::register_native_override(game_addresses::kGameThreadEntry,
                                       ::recomp::find_function_in_sections(game_addresses::kGameThreadEntry));
}

void prepare_guest_thread_context(uint8_t*, GuestContext* ctx) { set_float_mode_64(ctx); }

// Only the first entry runs the game. The counter starts at 0, so that entry sees 1 and a second
// sees 2 and returns at once. Without a port nothing is counted, and each call acts as the first.
void native_main_handoff(uint8_t* rdram, GuestContext* ctx) {
    RunCounters& counters = run_counters();
    counters.generated_entrypoint_invoked.store(1);
    HostPort* port = running_host_port();
    const uint64_t count = port != nullptr ? port->main_handoff_count().fetch_add(1) + 1 : 1;
    if (count > 1) return;
    if (pass_main_handoff_checkpoint(launch_checkpoint())) {
        // The checkpoint recorded the pass; the game's main function is not run.
    } else if (GuestFunction* main_function = ::recomp::find_function_in_sections(game_addresses::kMainFunction)) {
        // The function comes from the loaded sections, not from the overrides, where this handoff
        // itself is registered for the same address.
        main_function(rdram, ctx);
    } else {
        record_run_failure("runtime_message", "the game's main function is not in the loaded code");
    }
    // The first entry ends its guest thread here whether main returned, the checkpoint passed or
    // the lookup failed.
    throw consoleos::thread_terminated{};
}

// True from the second entry on, even though that entry did nothing but count.
bool main_handoff_reentered() {
    HostPort* port = running_host_port();
    return port != nullptr && port->main_handoff_count().load() > 1;
}

}  // namespace qova::kelvane
