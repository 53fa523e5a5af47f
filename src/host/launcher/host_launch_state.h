#pragma once
// The process-wide copy of the launch settings, made once by the program entry
// on the main thread before the runtime starts any thread, and read without a
// lock by every host component afterwards.
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/launcher/launch_options.h"

namespace qova::kelvane {

struct HostLaunchState {
    std::filesystem::path rom_path;
    std::filesystem::path save_folder;
    std::filesystem::path controller_pak_path;
    std::filesystem::path summary_path;
    std::filesystem::path replay_path;  // always emptied at start-up
    std::string checkpoint = "none";
    uint64_t max_vi = 0;
    uint64_t max_seconds = 0;
    uint8_t headless = 0;
    uint8_t desktop_presentation = 1;
    uint8_t mute = 0;
    uint8_t controller_no_pak = 0;
    uint8_t live_frame = 0;
    uint8_t start_in_xr = 0;
};

// The one record; read-only for everybody but the program entry.
const HostLaunchState& host_launch_state();

// Program entry only, before the runtime starts: copies the accepted launch
// options (replay_path is emptied, start_in_xr is left as it was).
void store_host_launch_state(const LaunchOptions& options);
// Program entry only: the decision whether the run starts in the headset.
void set_host_start_in_xr(bool start_in_xr);

}  // namespace qova::kelvane
