#pragma once
// The VR start-up preference as the menu sees it. The preference lives in
// the host's launcher.ini; the host registers its two functions here at
// start-up, so that the menu reaches them without depending on the host.
// Before a registration reads give 0 (auto) and writes fail with a message.
#include <cstdint>
#include <string>

namespace qova::kelvane::recomp {

struct VrStartupSettingFunctions {
    uint32_t (*read)() = nullptr;                                  // 0 auto, 1 on, 2 off
    bool (*write)(uint32_t value, std::string& error) = nullptr;  // false with a message
};

// Replaces the registered pair (both may be null to unregister).
void register_vr_startup_setting_functions(VrStartupSettingFunctions functions);

uint32_t read_vr_startup_setting();
bool write_vr_startup_setting(uint32_t value, std::string& error);

}  // namespace qova::kelvane::recomp
