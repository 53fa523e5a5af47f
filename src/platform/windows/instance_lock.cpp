#include "platform/instance_lock.h"

#include <windows.h>

#include <string>

#include "platform/system_errors.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

HANDLE g_lock = nullptr;
DWORD g_lock_thread = 0;

// The mutex's name in this user's session: a second start in the same
// session is refused, one of another user (another session) is not.
std::string lock_name(const std::string& name) { return "Local\\" + name; }

}  // namespace

// No folder takes the place of a runtime folder here: the caller's own
// folder is the one given back.
std::filesystem::path instance_lock_folder(const std::filesystem::path& fallback_folder) { return fallback_folder; }

InstanceLockResult acquire_instance_lock(const std::filesystem::path& folder, const std::string& name,
                                         std::string& error) {
    if (folder.empty()) {
        error = "no folder for the instance lock";
        return InstanceLockResult::Failed;
    }
    const std::string path = lock_name(name);
    // Not inheritable, so no started program gets a handle; ownership is the
    // taking thread's, so nothing but this process can ever hold it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, windows::widen(path).c_str());
    if (!mutex) {
        error = path + ": " + system_error_text(static_cast<int>(GetLastError()));
        return InstanceLockResult::Failed;
    }
    // An abandoned mutex (its holder ended without letting go, a crash)
    // is taken like a free one: the system released it with its holder.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        g_lock = mutex;
        g_lock_thread = GetCurrentThreadId();
        return InstanceLockResult::Acquired;
    }
    const DWORD failure = GetLastError();
    CloseHandle(mutex);
    if (waited == WAIT_TIMEOUT) {
        // The system does not name a mutex's holder.
        error = path + ": held by another process";
        return InstanceLockResult::AlreadyHeld;
    }
    error = path + ": " + system_error_text(static_cast<int>(failure));
    return InstanceLockResult::Failed;
}

void release_instance_lock() {
    if (!g_lock) return;
    // Only the owning thread can let go; from another one closing the handle
    // leaves the mutex to be released when that thread (or the process) ends.
    if (g_lock_thread == GetCurrentThreadId()) ReleaseMutex(g_lock);
    CloseHandle(g_lock);
    g_lock = nullptr;
    g_lock_thread = 0;
}

}  // namespace platform
