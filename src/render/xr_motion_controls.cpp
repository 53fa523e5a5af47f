#include "render/xr_motion_controls.h"

#include <atomic>

namespace qova::kelvane::recomp {
namespace {
// Set by the desktop's input pass and read by the XR presenter and the weapon model, on other threads.
std::atomic<bool> g_xr_motion_controls{false};
}

bool xr_motion_controls_active() { return g_xr_motion_controls.load(std::memory_order_relaxed); }
void set_xr_motion_controls_active(bool active) { g_xr_motion_controls.store(active, std::memory_order_relaxed); }

}  // namespace qova::kelvane::recomp
