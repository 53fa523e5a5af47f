#pragma once
// The reporting of guest traps: what the run shows when guest code stops.
#include <cstdint>
#include <string>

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

}  // namespace recomp
