#pragma once
// The runtime's one process-wide state: the objects behind every handle, the
// event queue, the path table, the call counts and the exported control block.
// Every entry point takes the state mutex for its whole run (xrWaitFrame drops
// it while it sleeps).
// The module answers through its own table only: no global prototypes.
#define XR_NO_PROTOTYPES 1
#define XR_USE_GRAPHICS_API_OPENGL 1
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "window_system.h"
#include "xr_test_runtime_control.h"

extern "C" KVXR_EXPORT KvXrTestRuntimeControl kv_xr_test_runtime_control;

namespace kvxr {

struct InstanceObject {
    bool timespec_enabled = false;
    bool requirements_queried = false;
};

struct SessionObject {
    uint64_t instance = 0;
    // The binding's handles, as the windowing system gives them
    // (window_system.h): its display or device context, drawable and context.
    const void* display = nullptr;
    const void* drawable = nullptr;
    const void* context = nullptr;
    XrSessionState state = XR_SESSION_STATE_UNKNOWN;  // last delivered
    bool running = false;
    bool exit_requested = false;
    bool lost = false;  // the runtime lost it: its calls answer XR_ERROR_SESSION_LOST
    bool frame_waited = false;  // an xrWaitFrame not yet followed by xrBeginFrame
    int64_t waited_display_time = 0;
    bool frame_begun = false;
    int64_t begun_display_time = 0;
    int64_t pacing_base = 0;
    int64_t last_slot = 0;
    int64_t last_predicted = 0;
    bool actions_attached = false;
    bool profile_event_sent = false;
};

enum class SpaceKind { reference, action };

struct SpaceObject {
    uint64_t session = 0;
    SpaceKind kind = SpaceKind::reference;
    XrReferenceSpaceType type = XR_REFERENCE_SPACE_TYPE_LOCAL;
    uint64_t action = 0;
    XrPath subaction = XR_NULL_PATH;
    XrPosef offset{{0, 0, 0, 1}, {0, 0, 0}};
};

struct ActionSetObject {
    uint64_t instance = 0;
    std::string name, localized_name;
    uint32_t priority = 0;
    bool attached = false;
    bool synced = false;  // in the last xrSyncActions of a focused session
};

// One hand's value of an action after the last sync.
struct ActionHandState {
    bool active = false;
    float x = 0, y = 0;
    bool changed = false;
    int64_t last_change = 0;
};

struct ActionObject {
    uint64_t set = 0;
    std::string name, localized_name;
    XrActionType type = XR_ACTION_TYPE_BOOLEAN_INPUT;
    std::vector<XrPath> subactions;
    std::vector<std::string> bindings;  // suggested Touch binding paths
    ActionHandState hands[2];
};

struct SwapchainObject {
    uint64_t session = 0;
    int64_t format = 0;
    uint32_t width = 0, height = 0, array_size = 1;
    std::vector<uint32_t> textures;
    std::deque<uint32_t> acquired;  // oldest first
    bool front_waited = false;
    int last_released = -1;
    uint32_t next_acquire = 0;
};

struct RuntimeState {
    std::mutex mutex;
    uint64_t next_handle = 1;  // never reused in a process
    std::map<uint64_t, InstanceObject> instances;
    std::map<uint64_t, SessionObject> sessions;
    std::map<uint64_t, SpaceObject> spaces;
    std::map<uint64_t, ActionSetObject> action_sets;
    std::map<uint64_t, ActionObject> actions;
    std::map<uint64_t, SwapchainObject> swapchains;
    std::vector<std::string> paths;  // XrPath n is paths[n - 1]
    std::map<std::string, uint64_t> call_counts;
    std::map<std::string, std::vector<std::string>> touch_suggestions_by_action_name;
    std::deque<XrEventDataBuffer> events;
    std::vector<uint8_t> eye_images[KV_XR_TEST_MAX_VIEWS];
    std::string output_dir;
};

RuntimeState& state();
KvXrTestScript& script();
KvXrTestCounts& counts();

// Resets everything (see the control header) and applies the script file.
void reset_runtime();

// Counts the call and applies a scripted failure: returns the result to give
// back instead of running the call, or nothing.
std::optional<XrResult> enter_call(const char* function);

template <class Handle>
uint64_t id_of(Handle handle) {
    return reinterpret_cast<uint64_t>(handle);
}
template <class Handle>
Handle handle_of(uint64_t id) {
    return reinterpret_cast<Handle>(id);
}

uint64_t new_handle();

// The path table.
XrPath intern_path(const std::string& text);
const std::string* path_text(XrPath path);

// Queues an event and the frame-log line that tells of it when delivered.
void queue_event(const XrEventDataBuffer& event);
void queue_session_state(uint64_t session, XrSessionState state);
// Queues the scripted events whose frame has come.
void queue_due_events();

// Monotonic clock in nanoseconds (XrTime of this runtime).
int64_t now_ns();

// Destroys the objects of a handle and its children, keeping the live counts.
void destroy_swapchain(uint64_t id, bool implicit);
void destroy_space(uint64_t id, bool implicit);
void destroy_action(uint64_t id, bool implicit);
void destroy_action_set(uint64_t id, bool implicit);
void destroy_session(uint64_t id, bool implicit);
void destroy_instance(uint64_t id);

// Output folder files (nothing when KV_XR_TEST_OUTPUT is unset).
void log_line(const std::string& line);
void write_eye_images(const std::string& stem);

const char* result_name(XrResult result);
const char* session_state_name(XrSessionState state);

}  // namespace kvxr

// Guards at the start of each entry point.
#define KVXR_ENTER(name)                                          \
    std::lock_guard<std::mutex> kvxr_lock(::kvxr::state().mutex); \
    if (auto kvxr_scripted = ::kvxr::enter_call(name)) return *kvxr_scripted
