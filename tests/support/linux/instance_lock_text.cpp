#include "instance_lock_text.h"

// The lock is a lock on <folder>/<name>.lock, whose holder the system names.
namespace kvtest {

std::string instance_lock_place(const std::filesystem::path& folder, const std::string& name) {
    return instance_lock_file(folder, name).string();
}

std::filesystem::path instance_lock_file(const std::filesystem::path& folder, const std::string& name) {
    return folder / (name + ".lock");
}

std::string instance_lock_held_reason(std::uint32_t holder) { return "held by process " + std::to_string(holder); }

}  // namespace kvtest
