// Whether the VR controllers drive the game by motion: published by the
// window's input pass, read by it and by the in-game weapon model of each
// graphics task, so the flag lives with the renderer.
#include <atomic>

#include "desktop/desktop_input_services.h"

namespace qova::kelvane::recomp {
namespace {
std::atomic<bool> g_xr_motion_controls{false};
}

bool xr_motion_controls_active() { return g_xr_motion_controls.load(std::memory_order_relaxed); }
void set_xr_motion_controls_active(bool active) { g_xr_motion_controls.store(active, std::memory_order_relaxed); }

}  // namespace qova::kelvane::recomp
