#include "runtime/launch/launch_environment.h"

#include <atomic>
#include <forward_list>
#include <mutex>

#include "platform/environment.h"

namespace recomp {
namespace {

// Every reading ever put in force is kept, so a reference handed out before a
// reload never dangles; the program takes two, a test a few. The list is never
// destroyed: threads still running while the process ends may read it. It is
// made at first use, as a reading may be taken while statics are initialised.
std::mutex g_readings_mutex;
std::atomic<const LaunchEnvironment*> g_current{nullptr};

std::forward_list<LaunchEnvironment>& readings() {
    static auto* const kept = new std::forward_list<LaunchEnvironment>();
    return *kept;
}

const LaunchEnvironment& put_in_force(LaunchEnvironment reading) {
    readings().push_front(std::move(reading));
    const LaunchEnvironment& kept = readings().front();
    g_current.store(&kept, std::memory_order_release);
    return kept;
}

}  // namespace

LaunchEnvironment read_launch_environment() {
    const auto read = platform::environment_variable;
    LaunchEnvironment e;
    e.port_options_config = read("QOVA_PORT_OPTIONS_CONFIG");
    e.profile_dir = read("QOVA_PROFILE_DIR");
    e.weapon_assets = read("QOVA_WEAPON_ASSETS");
    e.preview_weapons = read("QOVA_KV_PREVIEW_WEAPONS");

    e.xr_presentation = read("QOVA_XR_PRESENTATION");
    e.openxr = read("QOVA_OPENXR");
    e.mouse_sensitivity = read("QOVA_MOUSE_SENSITIVITY");
    e.local_presentation_trace = read("QOVA_LOCAL_PRESENTATION_TRACE");
    e.local_state_sample = read("QOVA_LOCAL_STATE_SAMPLE");
    e.local_control_sample = read("QOVA_LOCAL_CONTROL_SAMPLE");

    e.xr_units_per_metre = read("QOVA_XR_UNITS_PER_METRE");
    e.xr_hand_ray = read("QOVA_XR_HAND_RAY");
    e.xr_retained_geometry = read("QOVA_XR_RETAINED_GEOMETRY");
    e.xr_triangle_vbo = read("QOVA_XR_TRIANGLE_VBO");
    e.xr_geometry_metrics_path = read("QOVA_XR_GEOMETRY_METRICS_PATH");
    e.xr_touch = read("QOVA_XR_TOUCH");
    e.xr_srgb_swapchain = read("QOVA_XR_SRGB_SWAPCHAIN");

    e.audio_desktop_pacing = read("QOVA_AUDIO_DESKTOP_PACING");
    e.audio_report = read("QOVA_AUDIO_REPORT");
    e.audio_verify_pcm = read("QOVA_AUDIO_VERIFY_PCM");
    e.audio_workload = read("QOVA_AUDIO_WORKLOAD");
    e.audio_control = read("QOVA_AUDIO_CONTROL");
    e.audio_capture = read("QOVA_AUDIO_CAPTURE");
    e.audio_verify_after_seconds = read("QOVA_AUDIO_VERIFY_AFTER_SECONDS");
    e.audio_capture_after_seconds = read("QOVA_AUDIO_CAPTURE_AFTER_SECONDS");

    e.xr_runtime_json = read("XR_RUNTIME_JSON");
    e.local_app_data = read("LOCALAPPDATA");
    e.display = read("DISPLAY");
    e.wayland_display = read("WAYLAND_DISPLAY");
    return e;
}

const LaunchEnvironment& launch_environment() {
    if (const LaunchEnvironment* current = g_current.load(std::memory_order_acquire)) return *current;
    std::lock_guard lock(g_readings_mutex);
    if (const LaunchEnvironment* current = g_current.load(std::memory_order_acquire)) return *current;
    return put_in_force(read_launch_environment());
}

void reload_launch_environment() {
    LaunchEnvironment reading = read_launch_environment();
    std::lock_guard lock(g_readings_mutex);
    put_in_force(std::move(reading));
}

}  // namespace recomp
