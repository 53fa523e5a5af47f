#pragma once
// What the menu tests share: the process-wide options store on a private
// file (one folder per process), the host's launcher.ini functions on a
// private profile, and a fresh menu before each test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "environment_values.h"
#include "game/menu/pc_options_model.h"
#include "game/menu/pc_options_natives.h"
#include "game/menu/vr_startup_settings.h"
#include "host/files/profile_paths.h"
#include "options/binding_capture.h"
#include "options/options_store.h"
#include "runtime/launch/launch_environment.h"
#include "platform/process_identity.h"

namespace menu_test {

inline const std::filesystem::path& process_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("kv-menu-" + std::to_string(platform::current_process_id()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path / "profile" / "user-data");
        kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", path / "profile" / "user-data" / "port-options.json");
        kvtest::set_environment_value("QOVA_PROFILE_DIR", path / "profile");
        ::recomp::reload_launch_environment();
        return path;
    }();
    return folder;
}
inline std::filesystem::path options_file() { return process_folder() / "profile" / "user-data" / "port-options.json"; }
inline std::filesystem::path launcher_ini() { return process_folder() / "profile" / "launcher.ini"; }

inline uint32_t host_read_vr() { return static_cast<uint32_t>(qova::kelvane::read_vr_startup_preference()); }
inline bool host_write_vr(uint32_t value, std::string& error) {
    if (value > 2) {
        error = "Unknown VR startup preference.";
        return false;
    }
    return qova::kelvane::write_vr_startup_preference(static_cast<qova::kelvane::VrStartupPreference>(value), error);
}

// Default options, no capture, a fresh menu, the host's launcher.ini functions.
inline void reset_menu_world() {
    using namespace qova::kelvane::recomp;
    process_folder();
    std::filesystem::remove_all(launcher_ini());
    cancel_binding_capture();
    {
        std::lock_guard lock(port_options_mutex());
        ensure_port_options_loaded();
        // Through the store's own path, so that its lock-free mirrors follow.
        port_options_store().store_if_changed_locked(PortOptions{});
        write_port_options_file();
    }
    pc_options_select_binding(0, 8);
    pc_options_menu() = PcOptionsMenu{};
    pc_options_forget_guest_state();
    register_vr_startup_setting_functions({host_read_vr, host_write_vr});
    // Three successful steps of VR STARTUP: back to AUTO, and an earlier
    // failure's text is gone.
    for (int i = 0; i < 3; ++i) pc_options_activate_item(128);
    std::filesystem::remove_all(launcher_ini());
}

}  // namespace menu_test
