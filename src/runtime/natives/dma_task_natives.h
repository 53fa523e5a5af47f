#pragma once
// Natives for cartridge DMA, RSP tasks, the audio interface, a few game
// routines the port replaces, the trap natives for guest functions that must
// never run, and the reporting of guest traps.
#include <cstdint>
#include <string>

#include "runtime/contract/guest_contract.h"

namespace recomp {

// Installs the trap handler: the trap is reported through show_error_message
// (the host records it as the run's failure; the first failure wins), then
// the trapping thread is ended by throwing consoleos::thread_terminated, which
// the guest thread body, the game start and the count timer thread catch.
void install_guest_trap_reporting();
// The text the handler reports, with the detail the calling thread left for
// its next trap (the renderer's refusal message, for one).
std::string guest_trap_report_text(uint32_t code, uint32_t value);
// A detail for the calling thread's next trap report (kept until reported).
void set_guest_trap_detail(std::string detail);

// The task address sp_task_load_native recorded for the calling thread.
uint32_t loaded_sp_task();

// The text shown when a PI DMA request is refused.
inline constexpr const char* kPiDmaRefusedText = "Kelvane PI DMA metadata is outside the Gate 6 ROM/RDRAM bounds";

}  // namespace recomp

// ---- Natives -----------------------------------------------------------------------------
void pi_start_dma_native(uint8_t* rdram, GuestContext* ctx);
void pi_device_busy_native(uint8_t* rdram, GuestContext* ctx);
void cache_maintenance_native(uint8_t* rdram, GuestContext* ctx);
void sp_task_load_native(uint8_t* rdram, GuestContext* ctx);
void sp_task_start_native(uint8_t* rdram, GuestContext* ctx);
void ai_set_frequency_native(uint8_t* rdram, GuestContext* ctx);
void ai_get_status_native(uint8_t* rdram, GuestContext* ctx);
void ai_set_next_buffer_native(uint8_t* rdram, GuestContext* ctx);
void read_record_table_word_native(uint8_t* rdram, GuestContext* ctx);
void call_guest_0042d190_native(uint8_t* rdram, GuestContext* ctx);
void update_flag_bits_native(uint8_t* rdram, GuestContext* ctx);

void trap_guest_0040184c(uint8_t* rdram, GuestContext* ctx);
void trap_guest_004037d4(uint8_t* rdram, GuestContext* ctx);
void trap_guest_00264b1c(uint8_t* rdram, GuestContext* ctx);
void trap_guest_00264b2c(uint8_t* rdram, GuestContext* ctx);
void trap_guest_002ad870(uint8_t* rdram, GuestContext* ctx);
void trap_guest_002b2400(uint8_t* rdram, GuestContext* ctx);

// Probe hooks of the generated code. The probe has no way to be switched on:
// toggling changes nothing and the probe always answers 0, so its callers
// always run the rest of their guest function.
void toggle_debug_probe();
int debug_probe_guest_state(uint8_t* rdram, uint32_t a, uint32_t b);
