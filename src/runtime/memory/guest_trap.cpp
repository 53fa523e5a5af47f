#include "runtime/memory/guest_trap.h"

#include <atomic>
#include <cstdio>

#include "platform/process_exit.h"
#include "runtime/memory/guest_tlb.h"

namespace recomp {

namespace {
// Called by natives the generated code reaches through its C ABI, which carries no object.
std::atomic<GuestTrapHandler> g_trap_handler{nullptr};
}  // namespace

void set_guest_trap_handler(GuestTrapHandler handler) { g_trap_handler.store(handler); }

void guest_trap(uint32_t code, uint32_t value) {
    NativeGlueState& glue = native_glue_state();
    glue.trap_code = code;
    glue.trap_value = value;
    if (GuestTrapHandler handler = g_trap_handler.load()) handler(code, value);
    std::fprintf(stderr, "guest trap %u at 0x%08X: no handler ended the thread\n", code, value);
    platform::quick_exit_process(1);
}

}  // namespace recomp
