#include "runtime/memory/guest_fault_seam.h"

#include <atomic>

namespace recomp {

namespace {
// Asked by the translator on a guest fault, reached from the generated code's C ABI; set at start-up.
std::atomic<bool (*)()> g_runs_guest_thread{nullptr};
std::atomic<void (*)(uint32_t, uint32_t)> g_post_fault_event{nullptr};
}  // namespace

void set_guest_fault_hooks(const GuestFaultHooks& hooks) {
    g_runs_guest_thread.store(hooks.runs_guest_thread);
    g_post_fault_event.store(hooks.post_fault_event);
}

GuestFaultHooks guest_fault_hooks() {
    return {g_runs_guest_thread.load(), g_post_fault_event.load()};
}

}  // namespace recomp
