// What the services share (the RDRAM base, whether the desktop renderer is
// open, the launch checkpoint), the tables as the program entry hands them
// over, and the reset of them all. Each service lives in a file of its own:
// host_controller_callbacks.cpp, host_audio_callbacks.cpp,
// host_game_start.cpp, host_event_callbacks.cpp, host_thread_callbacks.cpp.
#include "host/entry/host_callbacks.h"

#include "host/entry/host_callback_state.h"
#include "host/files/controller_pak_storage.h"
#include "host/launcher/host_launch_state.h"

namespace qova::kelvane {
namespace {

// Read by the host's callbacks, which the runtime's tables hold as plain function pointers (no context).
std::atomic<uint8_t*> g_host_rdram{nullptr};
std::atomic<uint8_t> g_desktop_renderer_active{0};

}  // namespace

RunCheckpoint launch_checkpoint() {
    return parse_run_checkpoint(host_launch_state().checkpoint).value_or(RunCheckpoint::None);
}

uint8_t* host_rdram() { return g_host_rdram.load(std::memory_order_relaxed); }
void set_host_rdram(uint8_t* rdram) { g_host_rdram.store(rdram, std::memory_order_relaxed); }
std::atomic<uint8_t>& desktop_renderer_active() { return g_desktop_renderer_active; }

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
    reset_game_start_state();
    reset_audio_callbacks_state();
    reset_event_callbacks_state();
}

}  // namespace qova::kelvane
