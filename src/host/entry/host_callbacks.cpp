// What the services share (the running host port's RDRAM base and renderer
// flag, the launch checkpoint) and the tables as the program entry hands them
// over. Each service lives in a file of its own:
// host_controller_callbacks.cpp, host_audio_callbacks.cpp,
// host_game_start.cpp, host_event_callbacks.cpp, host_thread_callbacks.cpp.
#include "host/entry/host_callbacks.h"

#include "host/entry/host_callback_state.h"
#include "host/entry/host_port.h"
#include "host/files/controller_pak_storage.h"
#include "host/launcher/host_launch_state.h"

namespace qova::kelvane {

// The text is parsed anew on each call, and one that does not parse also gives None.
RunCheckpoint launch_checkpoint() {
    return parse_run_checkpoint(host_launch_state().checkpoint).value_or(RunCheckpoint::None);
}

// Null also means that a port is running but has not received its base yet, so callers must test
// the result either way. The relaxed load hands over the pointer only; it does not order accesses
// to the memory behind it.
uint8_t* host_rdram() {
    HostPort* port = running_host_port();
    return port != nullptr ? port->rdram().load(std::memory_order_relaxed) : nullptr;
}

void receive_host_rdram(uint8_t* rdram) {
    if (HostPort* port = running_host_port()) port->rdram().store(rdram, std::memory_order_relaxed);
}

std::atomic<uint8_t>& desktop_renderer_active() {
    if (HostPort* port = running_host_port()) return port->desktop_renderer_active();
    static std::atomic<uint8_t> no_run{0};
    return no_run;
}

::recomp::PifHostCallbacks host_pif_callbacks() {
    ::recomp::PifHostCallbacks callbacks;
    callbacks.device_info = pif_device_info;
    callbacks.read_input = read_controller_input;
    // The lambda captures nothing and fetches the storage on each call, so the table can be filled
    // without holding a reference to the storage.
    callbacks.read_pak = [](int32_t channel, uint32_t address, uint8_t* data, uint32_t length) {
        return controller_pak_storage().read(channel, address, data, length);
    };
    callbacks.write_pak = [](int32_t channel, uint32_t address, const uint8_t* data, uint32_t length) {
        return controller_pak_storage().write(channel, address, data, length);
    };
    callbacks.after_si_dma = signal_si_dma_complete;
    return callbacks;
}

// Input and pak access go to the same functions as in the PIF table, so a change to either source
// reaches both routes.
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
    // The initialisers are positional: their order must match the order of the fields in
    // AudioCallbacks. The event and thread tables below depend on the same rule.
    return {forward_audio_samples, forward_audio_frames_remaining, forward_audio_rate};
}

consoleos::EventCallbacks host_event_callbacks() { return {handle_vertical_interrupt, mark_gfx_initialized}; }

consoleos::ErrorHandlingCallbacks host_error_callbacks() { return {report_runtime_message}; }

consoleos::ThreadCallbacks host_thread_callbacks() { return {guest_thread_name, note_thread_resumed}; }

}  // namespace qova::kelvane
