#pragma once
// A process-wide single-instance lock: an exclusive record lock on a named
// file, held until the process ends. The system releases it even after a
// crash, so a stale file never locks anybody out, and the lock belongs to
// this process alone: a child forked from it (a library's helper process)
// never holds it, so no child that outlives the program can lock the next
// start out.
//
// A record lock ends when the process closes any descriptor of the file:
// nothing else in the process may open the lock file.
#include <filesystem>
#include <string>

namespace platform {

enum class InstanceLockResult { Acquired, AlreadyHeld, Failed };

// Where the lock file lives: $XDG_RUNTIME_DIR when it is set to an absolute
// path, else `fallback_folder` (the caller's own folder). Empty when neither
// is usable: then there is no place for the lock, and the current folder is
// never one.
std::filesystem::path instance_lock_folder(const std::filesystem::path& fallback_folder);

// Opens (creating it if needed) `<folder>/<name>.lock` and takes the lock
// without waiting. On Acquired the descriptor stays open for the life of the
// process. Otherwise `error` holds "<lock path>: <reason>": on AlreadyHeld the
// reason is "held by process <id>" when the system names the holder, else
// its refusal; on Failed the system's reason (a bare reason for an empty
// folder).
InstanceLockResult acquire_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                         std::string& error);

// Releases the lock taken by acquire_instance_lock, if any.
void release_instance_lock();

}  // namespace platform
