#include "instance_lock_text.h"

// The lock is a mutex named in the user's session, whatever the folder; the
// system does not name a mutex's holder.
namespace kvtest {

std::string instance_lock_place(const std::filesystem::path&, const std::string& name) { return "Local\\" + name; }

std::filesystem::path instance_lock_file(const std::filesystem::path&, const std::string&) { return {}; }

std::string instance_lock_held_reason(std::uint32_t) { return "held by another process"; }

}  // namespace kvtest
