#include "game/menu/vr_startup_settings.h"

#include <atomic>

namespace qova::kelvane::recomp {
namespace {
// The preference's access, registered at start-up and used by the menu natives (C ABI).
std::atomic<uint32_t (*)()> g_read{nullptr};
std::atomic<bool (*)(uint32_t, std::string&)> g_write{nullptr};
}  // namespace

void register_vr_startup_setting_functions(VrStartupSettingFunctions functions) {
    g_read.store(functions.read);
    g_write.store(functions.write);
}

uint32_t read_vr_startup_setting() {
    auto read = g_read.load();
    return read ? read() : 0;
}

bool write_vr_startup_setting(uint32_t value, std::string& error) {
    auto write = g_write.load();
    if (!write) {
        error = "The VR startup preference cannot be saved in this build.";
        return false;
    }
    return write(value, error);
}

}  // namespace qova::kelvane::recomp
