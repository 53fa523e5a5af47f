/*
 * Holds the launch settings in one function-local static that host_launch_state hands out by const
 * reference. The two setters write into that same object field by field, so a reference obtained
 * earlier shows later changes.
 */
#include "host/launcher/host_launch_state.h"

namespace qova::kelvane {

namespace {
HostLaunchState& state() {
    static HostLaunchState instance;
    return instance;
}
}  // namespace

const HostLaunchState& host_launch_state() { return state(); }

void store_host_launch_state(const LaunchOptions& options) {
    HostLaunchState& s = state();
    s.rom_path = options.rom_path;
    s.save_folder = options.save_folder;
    s.controller_pak_path = options.controller_pak_path;
    s.summary_path = options.summary_path;
    s.replay_path.clear();
    s.checkpoint = options.checkpoint;
    s.max_vi = options.max_vi;
    s.max_seconds = options.max_seconds;
    s.headless = options.headless;
    s.desktop_presentation = options.desktop_presentation;
    s.mute = options.mute;
    s.controller_no_pak = options.controller_no_pak;
    s.live_frame = options.live_frame;
}

// Kept apart from store_host_launch_state, which does not touch this field, so the two calls may
// come in either order.
void set_host_start_in_xr(bool start_in_xr) { state().start_in_xr = start_in_xr ? 1 : 0; }

}  // namespace qova::kelvane
