#pragma once
// A process-wide single-instance lock by name, held until the process ends.
// The system releases it even after a crash, so nothing a crashed start left
// behind ever locks anybody out, and the lock belongs to this process alone:
// a child started from it (a library's helper process) never holds it, so no
// child that outlives the program can lock the next start out.
//
// Where the system keeps the lock as a lock on a file in a folder (<folder>/
// <name>.lock), the lock ends when the process closes the file by any other
// way: nothing else in the process may open the lock file. Where it keeps
// the lock as a named object of the user's session, the folder is only
// required (no folder, no lock) and nothing is written there.
#include <filesystem>
#include <string>

namespace platform {

enum class InstanceLockResult { Acquired, AlreadyHeld, Failed };

// Where the lock lives: the user's runtime folder when the system names one
// (an absolute path), else `fallback_folder` (the caller's own folder).
// Empty when neither is usable: then there is no place for the lock, and the
// current folder is never one.
std::filesystem::path instance_lock_folder(const std::filesystem::path& fallback_folder);

// Takes the lock `name` in `folder` without waiting (making the lock file
// if the system keeps one). On Acquired it stays held for the life of the
// process. Otherwise `error` holds "<lock path or name>: <reason>": on
// AlreadyHeld the reason is "held by process <id>" when the system names the
// holder, else its refusal; on Failed the system's reason (a bare reason for
// an empty folder).
InstanceLockResult acquire_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                         std::string& error);

// Releases the lock taken by acquire_instance_lock, if any.
void release_instance_lock();

}  // namespace platform
