#pragma once
// How the translator reaches the console OS when an address is not mapped:
// it asks whether the calling host thread runs a guest thread, and if so posts
// the guest fault event (which may block until the game's fault handling ran).
// The console event services install these; until then no thread counts as a
// guest thread and no event is posted.
#include <cstdint>

namespace recomp {

struct GuestFaultHooks {
    bool (*runs_guest_thread)() = nullptr;                        // the calling host thread runs a guest thread
    void (*post_fault_event)(uint32_t code, uint32_t address) = nullptr;  // the guest fault event
};

void set_guest_fault_hooks(const GuestFaultHooks& hooks);
GuestFaultHooks guest_fault_hooks();

}  // namespace recomp
