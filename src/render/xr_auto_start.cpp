/*
 * Turns two pieces of evidence into a yes or no with a written reason: the selected runtime's
 * manifest and the names of running processes. The check finds the manifest path, reads the file,
 * joins path and content into one lower-case string, picks a runtime kind from it and then looks
 * for that kind's server. It stops at the first step that fails, so an unknown runtime costs no
 * process listing. The folders searched sit in one shared variable that a scoped guard can swap.
 */
#include "render/xr_auto_start.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/process_list.h"
#include "platform/user_folders.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {
namespace {

constexpr std::size_t kMaxRuntimeVariableLength = 32767;
// A runtime manifest is a few hundred bytes of JSON. Reading only a regular
// file of bounded size keeps a device (one that never ends) or a FIFO (it
// blocks) named by XR_RUNTIME_JSON from stalling the start.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// A function-local static is built on first use, so a guard or check that runs during static
// initialisation still finds it ready.
XrAutoStartFolders& folders() {
    static XrAutoStartFolders current;
    return current;
}

// Something is at the path: a file, a folder, or a link wherever it leads.
bool something_at(const std::filesystem::path& path) {
    platform::FileStatus status;
    return platform::file_system().status(path, false, status) == 0 && status.kind != platform::FileKind::Missing;
}

// ASCII only and independent of the locale: the bytes of UTF-8 letters beyond ASCII pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != haystack.npos; }

// The path, where a link leads (it names the runtime as often as the file
// does), then the file's bytes, lower-cased.
std::string manifest_haystack(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::string haystack = path.string();
    std::filesystem::path target;
    // If the path can't be resolved, the path and the file's bytes still decide. The newline keeps
    // a search word from matching across the end of the path and the start of the target.
    if (platform::file_system().canonical_path(path, target) == 0 && target != path) haystack += "\n" + target.string();
    haystack.append(bytes.begin(), bytes.end());
    for (char& c : haystack) c = lower(c);
    return haystack;
}

// `wanted` must be lower case, since the names are lowered before comparing. The whole name has to
// match: for "vrserver", VRServer and vrserver.exe pass but vrserver2.exe does not.
bool process_running(const std::vector<std::string>& names, std::string_view wanted) {
    for (const std::string& name : names) {
        std::string lowered = name;
        for (char& c : lowered) c = lower(c);
        // The Windows server's name, and the same program's name on this system.
        if (lowered == wanted || lowered == std::string(wanted) + ".exe") return true;
    }
    return false;
}

}  // namespace

// The old folders are saved before the body overwrites them, so nested guards unwind correctly
// when destroyed in reverse order.
ScopedXrAutoStartFolders::ScopedXrAutoStartFolders(XrAutoStartFolders replacement) : previous_(folders()) {
    folders() = std::move(replacement);
}

ScopedXrAutoStartFolders::~ScopedXrAutoStartFolders() { folders() = previous_; }

std::filesystem::path find_active_openxr_runtime_manifest() {
    if (const ::recomp::LaunchValue& variable = ::recomp::launch_environment().xr_runtime_json) {
        const std::size_t length = variable->size();
        if (length == 0) return {};
        // A longer value counts as unset and falls through to the system places.
        if (length <= kMaxRuntimeVariableLength) return *variable;
    }
    // The first entry present ends the search even if it can't be read: a dangling link leads to
    // the "unavailable" reason, not to the next place.
    for (const auto& candidate : platform::openxr_active_runtime_manifest_places(folders().system_config))
        if (something_at(candidate)) return candidate;
    return {};
}

// Expects lower-case text, as manifest_haystack makes it; "SteamVR" in mixed case would give None.
XrRuntimeKind recognise_openxr_runtime(const std::string& haystack) {
    if (contains(haystack, "steamvr") || contains(haystack, "steamxr")) return XrRuntimeKind::SteamVr;
    if (contains(haystack, "virtualdesktop") || contains(haystack, "virtual desktop") ||
        contains(haystack, "virtual_desktop"))
        return XrRuntimeKind::VirtualDesktop;
    return XrRuntimeKind::None;
}

bool check_selected_openxr_runtime(std::string& reason) {
    const std::filesystem::path path = find_active_openxr_runtime_manifest();
    if (path.empty()) {
        reason = "No selected OpenXR runtime manifest could be read";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (platform::read_whole_file(path, bytes, kMaxManifestBytes) != 0) {
        reason = "Selected OpenXR runtime manifest is unavailable";
        return false;
    }
    const XrRuntimeKind kind = recognise_openxr_runtime(manifest_haystack(path, bytes));
    if (kind == XrRuntimeKind::None) {
        reason = "Selected runtime is not a recognized SteamVR or Virtual Desktop manifest; AUTO remains on desktop";
        return false;
    }
    std::vector<std::string> names;
    const std::filesystem::path& processes = folders().processes;
    // A list that can't be read is reported apart from one that merely lacks the server, which
    // falls through to the "not running" reasons below.
    if (!(processes.empty() ? platform::list_process_names(names)
                            : platform::list_process_names_in(processes, names))) {
        reason = "Selected OpenXR provider process state is unreadable; AUTO remains on desktop";
        return false;
    }
    const bool steam = kind == XrRuntimeKind::SteamVr;
    if (process_running(names, steam ? "vrserver" : "virtualdesktop.streamer")) {
        reason = steam ? "SteamVR manifest is selected and vrserver.exe is running; guarded OpenXR initialization is "
                         "permitted"
                       : "Virtual Desktop manifest is selected and VirtualDesktop.Streamer.exe is running; guarded "
                         "OpenXR initialization is permitted";
        return true;
    }
    reason = steam ? "SteamVR is selected but vrserver.exe is not running; AUTO remains on desktop"
                   : "Virtual Desktop is selected but VirtualDesktop.Streamer.exe is not running; AUTO remains on "
                     "desktop";
    return false;
}

bool auto_xr_start_permitted(std::string& reason) { return check_selected_openxr_runtime(reason); }

}  // namespace qova::kelvane::recomp
