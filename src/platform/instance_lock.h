#pragma once
// A process-wide single-instance lock: an exclusive advisory lock on a named
// file, held until the process ends (the system releases it even after a
// crash, so a stale file never locks anybody out).
#include <filesystem>
#include <string>

namespace platform {

enum class InstanceLockResult { Acquired, AlreadyHeld, Failed };

// Where the lock file lives: $XDG_RUNTIME_DIR when it is set to an absolute
// path, else `fallback_folder`.
std::filesystem::path instance_lock_folder(const std::filesystem::path& fallback_folder);

// Opens (creating it if needed) `<folder>/<name>.lock` and takes the lock
// without waiting. On Acquired the descriptor stays open for the life of the
// process; `error` holds the system's text on Failed.
InstanceLockResult acquire_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                         std::string& error);

// Releases the lock taken by acquire_instance_lock, if any.
void release_instance_lock();

}  // namespace platform
