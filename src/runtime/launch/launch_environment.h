#pragma once
// The values this program takes from its environment: its own QOVA_ switches
// and the few values of other software it honours. The program reads them
// once, at start-up; every part takes them from here and never from the
// environment itself, so one reading holds for the whole run and the
// environment stays the operating system's business.
//
// Every value is as it was found: nothing when the variable is not set, an
// empty text when it is set but empty (several readers tell the two apart).
#include <optional>
#include <string>

namespace recomp {

using LaunchValue = std::optional<std::string>;

struct LaunchEnvironment {
    // Files and folders.
    LaunchValue port_options_config;  // QOVA_PORT_OPTIONS_CONFIG: the options file
    LaunchValue profile_dir;          // QOVA_PROFILE_DIR: the profile folder
    LaunchValue weapon_assets;        // QOVA_WEAPON_ASSETS: the extracted weapon models
    LaunchValue preview_weapons;      // QOVA_KV_PREVIEW_WEAPONS: the same, second choice

    // Presentation and input.
    LaunchValue xr_presentation;           // QOVA_XR_PRESENTATION ("independent")
    LaunchValue openxr;                    // QOVA_OPENXR ("1": start VR with the window)
    LaunchValue mouse_sensitivity;         // QOVA_MOUSE_SENSITIVITY
    LaunchValue local_presentation_trace;  // QOVA_LOCAL_PRESENTATION_TRACE (set: trace)
    LaunchValue local_state_sample;        // QOVA_LOCAL_STATE_SAMPLE ("1")
    LaunchValue local_control_sample;      // QOVA_LOCAL_CONTROL_SAMPLE ("1")

    // VR.
    LaunchValue xr_units_per_metre;        // QOVA_XR_UNITS_PER_METRE
    LaunchValue xr_hand_ray;               // QOVA_XR_HAND_RAY ("1")
    LaunchValue xr_retained_geometry;      // QOVA_XR_RETAINED_GEOMETRY ("1")
    LaunchValue xr_triangle_vbo;           // QOVA_XR_TRIANGLE_VBO ("1")
    LaunchValue xr_geometry_metrics_path;  // QOVA_XR_GEOMETRY_METRICS_PATH
    LaunchValue xr_touch;                  // QOVA_XR_TOUCH ("0"/"off": no touch controls)
    LaunchValue xr_srgb_swapchain;         // QOVA_XR_SRGB_SWAPCHAIN ("0"/"off": linear)

    // Audio diagnostics.
    LaunchValue audio_desktop_pacing;          // QOVA_AUDIO_DESKTOP_PACING ("1")
    LaunchValue audio_report;                  // QOVA_AUDIO_REPORT
    LaunchValue audio_verify_pcm;              // QOVA_AUDIO_VERIFY_PCM
    LaunchValue audio_workload;                // QOVA_AUDIO_WORKLOAD
    LaunchValue audio_control;                 // QOVA_AUDIO_CONTROL
    LaunchValue audio_capture;                 // QOVA_AUDIO_CAPTURE
    LaunchValue audio_verify_after_seconds;    // QOVA_AUDIO_VERIFY_AFTER_SECONDS
    LaunchValue audio_capture_after_seconds;   // QOVA_AUDIO_CAPTURE_AFTER_SECONDS

    // Values of other software.
    LaunchValue xr_runtime_json;   // XR_RUNTIME_JSON: the OpenXR loader's runtime override
    LaunchValue local_app_data;    // LOCALAPPDATA: the per-user application data folder
    LaunchValue display;           // DISPLAY: an X display
    LaunchValue wayland_display;   // WAYLAND_DISPLAY: a Wayland display
};

// Every value read afresh from the process environment, without putting the
// reading in force.
LaunchEnvironment read_launch_environment();

// The reading in force: the one the last reload_launch_environment() took, or,
// when none has been taken yet, one taken at this first use. The reference
// stays valid for the life of the process, with the values it had.
const LaunchEnvironment& launch_environment();

// Takes a fresh reading and puts it in force for every later
// launch_environment(). The program calls it at start-up and again after it
// has published values of its own in the environment; a test calls it after
// changing the environment. Safe against readers on other threads, which see
// the old reading or the new one.
void reload_launch_environment();

// The text of a value for readers that take C text: null when not set.
inline const char* launch_text(const LaunchValue& value) { return value ? value->c_str() : nullptr; }

}  // namespace recomp
