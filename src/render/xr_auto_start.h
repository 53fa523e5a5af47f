#pragma once
// Whether a VR start-up preference of AUTO may open the game in VR: only when
// the active OpenXR runtime is SteamVR or Virtual Desktop and that runtime's
// server process already runs. Decided from the runtime's manifest and the
// process list alone, without loading any OpenXR code; every outcome comes
// with a one-sentence reason, and no failure escapes.
#include <filesystem>
#include <string>

namespace qova::kelvane::recomp {

// The whole decision; the same as check_selected_openxr_runtime.
bool auto_xr_start_permitted(std::string& reason);

// True when guarded OpenXR initialisation is permitted; `reason` is set in every case.
bool check_selected_openxr_runtime(std::string& reason);

// The active runtime's manifest, as the OpenXR loader finds it: XR_RUNTIME_JSON
// when it holds 1 to 32,767 characters (set but empty: no runtime at all);
// else the first of the system's places for the active runtime's manifest
// that exists (a link counts, wherever it leads). Empty when none is found.
std::filesystem::path find_active_openxr_runtime_manifest();

// Where the system folders of the decision are (tests point them elsewhere).
struct XrAutoStartFolders {
    std::filesystem::path system_config;  // the last folder of the manifest search; empty: the system's
    std::filesystem::path processes;      // a process folder in the system's layout; empty: the system's own
};

// Replaces the folders for the life of the guard; restores on exit.
class ScopedXrAutoStartFolders {
public:
    explicit ScopedXrAutoStartFolders(XrAutoStartFolders folders);
    ~ScopedXrAutoStartFolders();
    ScopedXrAutoStartFolders(const ScopedXrAutoStartFolders&) = delete;
    ScopedXrAutoStartFolders& operator=(const ScopedXrAutoStartFolders&) = delete;

private:
    XrAutoStartFolders previous_;
};

enum class XrRuntimeKind { None, SteamVr, VirtualDesktop };

// Which runtime a manifest names: its path (and a link's target), then its
// text, lower-cased, searched for "steamvr" or "steamxr" (SteamVR, which wins
// when both match) and "virtualdesktop", "virtual desktop" or "virtual_desktop".
XrRuntimeKind recognise_openxr_runtime(const std::string& haystack);

}  // namespace qova::kelvane::recomp
