#include "game/weapons/weapon_hook_sources.h"

#include <atomic>

#include "desktop/xr_eye_presentation.h"

namespace qova::kelvane::recomp {
namespace {

// The weapon hooks' XR sources: the hooks are called by the generated code through its C ABI.
std::atomic<XrInputSnapshot (*)()> g_display{current_xr_input};
std::atomic<XrInputSnapshot (*)()> g_now{current_xr_input_now};

}  // namespace

WeaponHookXrSources weapon_hook_xr_sources() {
    return WeaponHookXrSources{g_display.load(std::memory_order_relaxed), g_now.load(std::memory_order_relaxed)};
}

void set_weapon_hook_xr_sources(const WeaponHookXrSources& sources) {
    g_display.store(sources.display ? sources.display : current_xr_input);
    g_now.store(sources.now ? sources.now : current_xr_input_now);
}

}  // namespace qova::kelvane::recomp
