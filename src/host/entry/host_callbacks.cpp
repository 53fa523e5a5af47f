#include "host/entry/host_callbacks.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "audio/audio_diagnostics.h"
#include "audio/audio_output_engine.h"
#include "desktop/desktop_renderer.h"
#include "host/entry/game_hook_services.h"
#include "host/files/controller_pak_storage.h"
#include "host/launcher/host_launch_state.h"
#include "host/run/input_replay.h"
#include "host/run/run_checks.h"
#include "host/run/run_status.h"
#include "platform/quit_signals.h"
#include "runtime/game/rom.h"
#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/memory/pi_bus.h"
#include "runtime/memory/support_routines.h"
#include "runtime/os/events/console_events.h"
#include "runtime/os/threads/thread_terminated.h"

namespace qova::kelvane {
namespace {

std::atomic<uint8_t*> g_host_rdram{nullptr};
std::atomic<uint8_t> g_desktop_renderer_active{0};
std::atomic<uint64_t> g_main_handoff_count{0};
std::atomic<::recomp::RspMicrocodeRoutine> g_audio_microcode{nullptr};
std::atomic<bool> g_quit_message{false};
std::mutex g_game_id_mutex;
std::string g_game_id = kGameId;

constexpr uint32_t kSegmentMask = 0x1FFFFFFFu;  // modulo 0x20000000

void set_float_mode_64(GuestContext* ctx) {
    ctx->float_mode = 1;
    ctx->odd_fpr = &ctx->fpr[1].u32[0];
}

RunCheckpoint launch_checkpoint() {
    return parse_run_checkpoint(host_launch_state().checkpoint).value_or(RunCheckpoint::None);
}

}  // namespace

uint8_t* host_rdram() { return g_host_rdram.load(std::memory_order_relaxed); }
void set_host_rdram(uint8_t* rdram) { g_host_rdram.store(rdram, std::memory_order_relaxed); }
std::atomic<uint8_t>& desktop_renderer_active() { return g_desktop_renderer_active; }

void set_host_game_id(std::string game_id) {
    std::lock_guard lock(g_game_id_mutex);
    g_game_id = std::move(game_id);
}

bool controller_connected() {
    if (input_replay_enabled(input_replay()) || g_desktop_renderer_active.load() == 0) {
        return controller_pak_storage().controller_present();
    }
    return recomp::desktop_renderer_get_status().connected != 0;
}

bool read_controller_input(int32_t channel, uint16_t* buttons, float* stick_x, float* stick_y) {
    if (channel != 0 || !buttons || !stick_x || !stick_y) return false;
    uint8_t* rdram = host_rdram();
    if (rdram) pc_options_refresh(rdram);
    const bool in_gameplay = rdram && load_u8(rdram, game_addresses::kInLevelByte) == 1 &&
                             load_u32(rdram, game_addresses::kPauseWord) == 0 &&
                             load_u32(rdram, game_addresses::kMenuListWord) == 0;
    InputReplay& replay = input_replay();
    const bool replaying = input_replay_enabled(replay);
    const bool controllable = local_player_controllable(rdram, in_gameplay);
    // One record per game thread, reused: its device name keeps its storage,
    // so a controller read allocates nothing.
    thread_local recomp::PadInputState sample;
    recomp::desktop_renderer_sample_pad_into(sample, in_gameplay, controllable);
    const bool connected = replaying ? controller_pak_storage().controller_present() : sample.connected != 0;
    if (!connected) return false;

    const uint64_t now_ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    const uint64_t now_ms = now_ns / 1000000;
    const uint64_t vi = run_counters().vi_count.load();
    if (replaying) {
        const ControllerPakStorage& pak = controller_pak_storage();
        if (!input_replay_started(replay) && controller_connected() &&
            (!pak.pak_present() || (::recomp::is_pak_ready() && pak.read_count() > 0))) {
            arm_input_replay(replay, now_ms, vi);
        }
        *buttons = sample_input_replay(replay, now_ms, vi, stick_x, stick_y);
    } else {
        *buttons = sample.buttons;
        *stick_x = sample.stick_x;
        *stick_y = sample.stick_y;
    }
    if (audio::audio_metrics_enabled()) {
        audio::record_audio_input_poll(input_replay_started(replay), ::recomp::is_pak_ready(), *buttons,
                                       std::hypot(*stick_x, *stick_y) > 0.05f);
    }
    return true;
}

bool pif_device_info(int32_t channel, ::recomp::PifDeviceInfo* info) {
    if (!info) return false;
    const bool present = channel == 0 && controller_connected();
    info->present = present ? 1 : 0;
    info->pak_present = present && controller_pak_storage().pak_present() ? 1 : 0;
    info->device_type = 5;
    return present;
}

consoleos::ControllerPresence controller_presence(int32_t channel) {
    if (channel == 0 && controller_connected()) {
        return {1u, controller_pak_storage().pak_present() ? 2u : 0u};
    }
    return {0u, 0u};
}

void forward_audio_samples(const int16_t* samples, uint32_t count) {
    if (host_launch_state().mute) return;
    audio::queue_audio_samples(samples, count);
}

std::size_t forward_audio_frames_remaining() {
    return static_cast<std::size_t>(audio::audio_output_engine().frames_remaining());
}

void forward_audio_rate(uint32_t rate) { audio::set_audio_guest_rate(rate); }

void set_rsp_audio_microcode_routine(::recomp::RspMicrocodeRoutine routine) { g_audio_microcode.store(routine); }

::recomp::RspMicrocodeRoutine find_rsp_microcode(const consoleos::OSTask* task) {
    if (!task || task->type != consoleos::kAudioTaskType) return nullptr;
    if ((task->ucode & kSegmentMask) != game_addresses::kAudioMicrocode ||
        (task->ucode_data & kSegmentMask) != game_addresses::kAudioMicrocodeData) {
        return nullptr;
    }
    return g_audio_microcode.load();
}

void prepare_game_start(uint8_t* rdram, GuestContext* ctx) {
    set_float_mode_64(ctx);
    const ::recomp::RomImageView rom = ::recomp::current_rom_image();
    ::recomp::set_pi_rom_view(::recomp::pi_bus_state(), {rom.data, rom.size});
    RunCounters& counters = run_counters();
    counters.runtime_initialized.store(1);
    counters.rdram_allocated_and_protected.store(rdram != nullptr ? 1 : 0);
    set_host_rdram(rdram);

    uint32_t size = 0;
    uint32_t word = 0;
    if (rdram) {
        GuestContext scratch{};
        ::get_memory_size_native(rdram, &scratch);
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

void native_main_handoff(uint8_t* rdram, GuestContext* ctx) {
    RunCounters& counters = run_counters();
    counters.generated_entrypoint_invoked.store(1);
    const uint64_t count = g_main_handoff_count.fetch_add(1) + 1;
    if (count > 1) return;
    if (pass_main_handoff_checkpoint(launch_checkpoint())) {
        // The checkpoint recorded the pass; the game's main function is not run.
    } else if (GuestFunction* main_function = ::recomp::find_function_in_sections(game_addresses::kMainFunction)) {
        main_function(rdram, ctx);
    } else {
        record_run_failure("runtime_message", "the game's main function is not in the loaded code");
    }
    throw consoleos::thread_terminated{};
}

bool main_handoff_reentered() { return g_main_handoff_count.load() > 1; }

std::string guest_thread_name(uint32_t) { return "KelvaneGuest"; }

void note_thread_resumed(uint8_t* rdram, uint32_t thread) {
    if (rdram) store_u32(rdram, game_addresses::kCurrentThreadWord, thread);
}

void post_quit_message() { g_quit_message.store(true); }

void pump_window_messages(void*) {
    // SIGINT and SIGTERM stand for the quit message on this system.
    static std::atomic<bool> signal_taken{false};
    if (platform::quit_signal_received() && !signal_taken.exchange(true)) g_quit_message.store(true);
    if (g_quit_message.exchange(false)) {
        run_counters().shutdown_requested.store(1);
        ::recomp::quit_game();
    }
}

void handle_vertical_interrupt() {
    RunCounters& counters = run_counters();
    if (counters.start_requested_after_gfx_init.exchange(1) == 0) {
        std::string game_id;
        {
            std::lock_guard lock(g_game_id_mutex);
            game_id = g_game_id;
        }
        ::recomp::begin_game(game_id, "");
        return;
    }
    const uint64_t vi = counters.vi_count.fetch_add(1) + 1;
    const HostLaunchState& launch = host_launch_state();
    run_vi_checks(launch_checkpoint(), launch.max_vi, vi);
}

void mark_gfx_initialized() { run_counters().gfx_initialized.store(1); }

void report_runtime_message(const char* text) {
    record_run_failure("runtime_message", text ? text : "unknown runtime message");
}

void signal_si_dma_complete() { consoleos::post_si_event_message(); }

::recomp::PifHostCallbacks host_pif_callbacks() {
    ::recomp::PifHostCallbacks callbacks;
    callbacks.device_info = pif_device_info;
    callbacks.read_input = read_controller_input;
    callbacks.read_pak = [](int32_t channel, uint32_t address, uint8_t* data, uint32_t length) {
        return controller_pak_storage().read(channel, address, data, length);
    };
    callbacks.write_pak = [](int32_t channel, uint32_t address, const uint8_t* data, uint32_t length) {
        return controller_pak_storage().write(channel, address, data, length);
    };
    callbacks.after_si_dma = signal_si_dma_complete;
    return callbacks;
}

consoleos::InputCallbacks host_input_callbacks() {
    consoleos::InputCallbacks callbacks;
    callbacks.read_input = read_controller_input;
    callbacks.controller_presence = controller_presence;
    callbacks.read_pak = [](int32_t channel, uint32_t address, uint8_t* data, uint32_t length) {
        return controller_pak_storage().read(channel, address, data, length);
    };
    callbacks.write_pak = [](int32_t channel, uint32_t address, const uint8_t* data, uint32_t length) {
        return controller_pak_storage().write(channel, address, data, length);
    };
    return callbacks;
}

consoleos::AudioCallbacks host_audio_callbacks() {
    return {forward_audio_samples, forward_audio_frames_remaining, forward_audio_rate};
}

consoleos::EventCallbacks host_event_callbacks() { return {handle_vertical_interrupt, mark_gfx_initialized}; }

consoleos::ErrorHandlingCallbacks host_error_callbacks() { return {report_runtime_message}; }

consoleos::ThreadCallbacks host_thread_callbacks() { return {guest_thread_name, note_thread_resumed}; }

void reset_host_callbacks_for_testing() {
    set_host_rdram(nullptr);
    g_desktop_renderer_active.store(0);
    g_main_handoff_count.store(0);
    g_audio_microcode.store(nullptr);
    g_quit_message.store(false);
    set_host_game_id(kGameId);
}

}  // namespace qova::kelvane
