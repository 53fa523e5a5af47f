#include "game/hooks/hook_input_sources.h"

#include <atomic>

#include "desktop/desktop_renderer.h"

namespace qova::kelvane::recomp {
namespace {

// The player hooks' input sources: the hooks are called by the generated code through its C ABI.
std::atomic<LookInputSample (*)()> g_take_look{desktop_renderer_take_look_input};
std::atomic<uint8_t (*)()> g_take_switch{desktop_renderer_take_weapon_switch};

}  // namespace

PlayerHookInputSources player_hook_input_sources() {
    return PlayerHookInputSources{g_take_look.load(std::memory_order_relaxed),
                                  g_take_switch.load(std::memory_order_relaxed)};
}

void set_player_hook_input_sources(const PlayerHookInputSources& sources) {
    g_take_look.store(sources.take_look_input ? sources.take_look_input : desktop_renderer_take_look_input);
    g_take_switch.store(sources.take_weapon_switch ? sources.take_weapon_switch
                                                   : desktop_renderer_take_weapon_switch);
}

}  // namespace qova::kelvane::recomp
