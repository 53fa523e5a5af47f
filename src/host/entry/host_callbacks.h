#pragma once
// Everything the runtime needs from the PC around the game, as the functions
// the program entry hands over once: controller input and presence, audio,
// the RSP microcode lookup, the game-init and thread-start hooks, the native
// main handoff, thread naming and resumption, the main thread's message pump,
// the VI and Gfx-ready events, runtime messages and the SI completion signal.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/contract/guest_contract.h"
#include "runtime/joybus/joybus.h"
#include "runtime/layout/console_records.h"
#include "runtime/natives/rsp_runner.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/start/runtime_start.h"

namespace qova::kelvane {

// The running host port's RDRAM base (host_port.h); null with none running.
uint8_t* host_rdram();
// The RDRAM base the host received, into the running host port.
void receive_host_rdram(uint8_t* rdram);

// The running host port's renderer flag, 1 while the desktop renderer is open.
// With no port running, a flag of no run that nothing else reads.
std::atomic<uint8_t>& desktop_renderer_active();

// ---- The callbacks -------------------------------------------------------------------

bool read_controller_input(int32_t channel, uint16_t* buttons, float* stick_x, float* stick_y);
bool pif_device_info(int32_t channel, ::recomp::PifDeviceInfo* info);
consoleos::ControllerPresence controller_presence(int32_t channel);
bool controller_connected();

void forward_audio_samples(const int16_t* samples, uint32_t count);
std::size_t forward_audio_frames_remaining();
void forward_audio_rate(uint32_t rate);

// The running host port's audio microcode (the game's recompiled routine) for
// the game's audio tasks.
::recomp::RspMicrocodeRoutine find_rsp_microcode(const consoleos::OSTask* task);

void prepare_game_start(uint8_t* rdram, GuestContext* ctx);
void prepare_guest_thread_context(uint8_t* rdram, GuestContext* ctx);
void native_main_handoff(uint8_t* rdram, GuestContext* ctx);
bool main_handoff_reentered();

std::string guest_thread_name(uint32_t thread);
void note_thread_resumed(uint8_t* rdram, uint32_t thread);

void pump_window_messages(void* gfx_data);
void handle_vertical_interrupt();
void mark_gfx_initialized();
void report_runtime_message(const char* text);
void signal_si_dma_complete();

// The main thread's quit message, into the running host port: taken by
// pump_window_messages. Callable from any thread and from a signal handler.
void post_quit_message();

// The tables as the program entry hands them over.
::recomp::PifHostCallbacks host_pif_callbacks();
consoleos::InputCallbacks host_input_callbacks();
consoleos::AudioCallbacks host_audio_callbacks();
consoleos::EventCallbacks host_event_callbacks();
consoleos::ErrorHandlingCallbacks host_error_callbacks();
consoleos::ThreadCallbacks host_thread_callbacks();

// The guest addresses the callbacks use are the game's
// (runtime/layout/game_addresses.h) and the console's
// (runtime/layout/console_records.h).
inline constexpr const char* kGameId = "qova_kelvane_us_v1_0";

}  // namespace qova::kelvane
