// The state, the reset, scripted failures, events, handle destruction and the
// output folder.
#include "runtime_state.h"

#include <GL/gl.h>
#include <openxr/openxr_reflection.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "script_text.h"

extern "C" {
// C linkage keeps the symbol name unmangled, so it can be looked up by name in the loaded module.
// The script and the counts used throughout the runtime live inside this object.
KVXR_EXPORT KvXrTestRuntimeControl kv_xr_test_runtime_control{};
}

namespace kvxr {
namespace {

// The module applies its script when it loads, so that calls made before the
// first instance (the extension list) follow the script file too.
struct LoadTimeReset {
    // Runs during static initialisation, which works because state() creates its object on first
    // use and the control block is defined above in the same file.
    LoadTimeReset() {
        std::lock_guard<std::mutex> lock(state().mutex);
        reset_runtime();
        // One log per process: later instances of the run append to it.
        if (!state().output_dir.empty())
            std::ofstream(state().output_dir + "/frames.log", std::ios::trunc | std::ios::binary);
    }
} load_time_reset;

}  // namespace

RuntimeState& state() {
    static RuntimeState* s = new RuntimeState;  // lives as long as the process
    return *s;
}
KvXrTestScript& script() { return kv_xr_test_runtime_control.script; }
KvXrTestCounts& counts() { return kv_xr_test_runtime_control.counts; }

// Numbers go up and are not reused, so a handle kept after its object was destroyed finds nothing
// instead of a newer object.
uint64_t new_handle() { return state().next_handle++; }

// The steady clock does not jump when the system time is changed, so event times do not run
// backwards.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Script sources are applied from weakest to strongest: built-in defaults, then the file named by
// the environment, then a script armed through the control block. Interned paths and the handle
// counter carry on across a reset.
void reset_runtime() {
    RuntimeState& s = state();
    KvXrTestRuntimeControl& c = kv_xr_test_runtime_control;
    c.version = KV_XR_TEST_CONTROL_VERSION;
    c.counts = {};
    default_script(&c.script);
    s.output_dir.clear();
    // A variable that is set but empty counts as unset.
    if (const char* out = std::getenv(KV_XR_TEST_OUTPUT_VARIABLE); out && *out) s.output_dir = out;
    if (const char* file = std::getenv(KV_XR_TEST_SCRIPT_VARIABLE); file && *file) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        char error[256] = {};
        // The iterators read from the stream's buffer and leave its state bits alone, so what
        // shows here is a failed opening. Neither this nor a parse error stops the reset; both are
        // just reported on stderr.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "openxr test runtime: cannot read the script file %s\n", file);
        } else if (parse_script(text.c_str(), &c.script, error, sizeof error) != 0) {
            std::fprintf(stderr, "openxr test runtime: %s: %s\n", file, error);
        }
    }
    // An armed script replaces the whole script, file settings included, and serves one reset: the
    // flag is cleared so the next reset starts from the file again.
    if (c.next_script_armed) {
        c.script = c.next_script;
        c.next_script_armed = 0;
    }
    // Scripted failures count calls from here, so their "after" numbers start afresh with each
    // reset.
    s.call_counts.clear();
    s.events.clear();
    for (auto& image : s.eye_images) image.clear();
}

// Counts the call and returns the scripted result it should fail with, or nothing when it should
// proceed. The first matching entry in the script wins. With after = 2 and times = 3, calls 1 and
// 2 proceed, 3 to 5 fail and 6 proceeds again.
std::optional<XrResult> enter_call(const char* function) {
    const uint64_t calls = ++state().call_counts[function];
    KvXrTestScript& sc = script();
    for (uint32_t i = 0; i < sc.failure_count && i < KV_XR_TEST_MAX_FAILURES; ++i) {
        const KvXrTestFailure& f = sc.failures[i];
        // The comparison is bounded by the field, so a name that fills it without a terminator is
        // not read past its end.
        if (std::strncmp(f.function, function, sizeof f.function) != 0) continue;
        if (calls <= f.after) continue;
        // A times of 0 means failing for good. The sum is formed in 64 bits so that large script
        // values cannot wrap.
        if (f.times != 0 && calls > static_cast<uint64_t>(f.after) + f.times) continue;
        return static_cast<XrResult>(f.result);
    }
    return std::nullopt;
}

XrPath intern_path(const std::string& text) {
    auto& paths = state().paths;
    // A path is its position plus one, so the first string gets 1 and 0 stays free for
    // XR_NULL_PATH. Equal text gives the same path again.
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == text) return static_cast<XrPath>(i + 1);
    paths.push_back(text);
    return static_cast<XrPath>(paths.size());
}

const std::string* path_text(XrPath path) {
    auto& paths = state().paths;
    // Null is returned for XR_NULL_PATH and for numbers intern_path has not handed out.
    if (path == XR_NULL_PATH || path > paths.size()) return nullptr;
    return &paths[path - 1];
}

void queue_event(const XrEventDataBuffer& event) { state().events.push_back(event); }

void queue_session_state(uint64_t session, XrSessionState new_state) {
    XrEventDataBuffer buffer{};
    // The event structure is laid over the front of the generic buffer, which OpenXR sizes to hold
    // any event, so differing events share one queue.
    auto* e = reinterpret_cast<XrEventDataSessionStateChanged*>(&buffer);
    e->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    e->session = handle_of<XrSession>(session);
    e->state = new_state;
    e->time = now_ns();
    queue_event(buffer);
}

void queue_due_events() {
    KvXrTestScript& sc = script();
    const uint64_t ended = counts().frames_ended;
    // Runs before the loop so that what it changes in the script already counts in this pass.
    apply_due_timed_commands(&sc, ended, counts().frames_submitted);
    // Scripted events go to the first session in the map; 0 stands for having none.
    uint64_t session = state().sessions.empty() ? 0 : state().sessions.begin()->first;
    for (uint32_t i = 0; i < sc.event_count && i < KV_XR_TEST_MAX_EVENTS; ++i) {
        KvXrTestEvent& ev = sc.events[i];
        // An event fires once, at the first pass where enough frames have ended; at_frame = 0 is
        // due at once.
        if (ev.fired || ev.at_frame > ended) continue;
        // The event stays unfired, so it is delivered late, once a session exists. Instance loss
        // needs no session.
        if (ev.kind != KV_XR_TEST_EVENT_INSTANCE_LOSS && session == 0) continue;
        ev.fired = 1;
        XrEventDataBuffer buffer{};
        if (ev.kind == KV_XR_TEST_EVENT_SESSION_STATE) {
            queue_session_state(session, static_cast<XrSessionState>(ev.state));
            continue;
        }
        if (ev.kind == KV_XR_TEST_EVENT_SESSION_LOSS) {
            // Lost from now on, whether or not the application has polled yet.
            state().sessions.begin()->second.lost = true;
            queue_session_state(session, XR_SESSION_STATE_LOSS_PENDING);
            continue;
        }
        if (ev.kind == KV_XR_TEST_EVENT_INSTANCE_LOSS) {
            auto* e = reinterpret_cast<XrEventDataInstanceLossPending*>(&buffer);
            e->type = XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING;
            // One second from now, in nanoseconds.
            e->lossTime = now_ns() + 1000000000;
        } else {
            auto* e = reinterpret_cast<XrEventDataReferenceSpaceChangePending*>(&buffer);
            e->type = XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING;
            e->session = handle_of<XrSession>(session);
            e->referenceSpaceType = static_cast<XrReferenceSpaceType>(ev.space_type);
            // A relative change time counts from the session's last predicted time: 5000 with a
            // change_time of 200 gives 5200.
            e->changeTime = ev.change_time_absolute ? ev.change_time
                                                    : state().sessions.begin()->second.last_predicted + ev.change_time;
            e->poseValid = ev.pose_valid ? XR_TRUE : XR_FALSE;
            e->poseInPreviousSpace = XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
        }
        queue_event(buffer);
    }
}

void destroy_swapchain(uint64_t id, bool implicit) {
    auto& s = state();
    auto it = s.swapchains.find(id);
    if (it == s.swapchains.end()) return;
    // GL names belong to the session's context: delete them only while it is
    // current, else they go with the context.
    auto session = s.sessions.find(it->second.session);
    // This needs the session still in the map, which is why destroy_session removes its swapchains
    // before itself.
    if (session != s.sessions.end() && current_gl_context() == session->second.context &&
        !it->second.textures.empty()) {
        glDeleteTextures(static_cast<GLsizei>(it->second.textures.size()), it->second.textures.data());
    }
    s.swapchains.erase(it);
    --counts().swapchains;
    // Implicit means destroyed along with a parent, which lets a test see what the application
    // left behind.
    if (implicit) ++counts().implicit_destroys;
}

void destroy_space(uint64_t id, bool implicit) {
    // erase reports how many entries it removed, so an unknown id leaves the counters untouched.
    if (state().spaces.erase(id) == 0) return;
    --counts().spaces;
    if (implicit) ++counts().implicit_destroys;
}

void destroy_action(uint64_t id, bool implicit) {
    if (state().actions.erase(id) == 0) return;
    --counts().actions;
    if (implicit) ++counts().implicit_destroys;
}

void destroy_action_set(uint64_t id, bool implicit) {
    auto& s = state();
    if (!s.action_sets.count(id)) return;
    // The ids are gathered first because destroy_action erases from the very map this loop walks.
    std::vector<uint64_t> children;
    for (auto& [aid, a] : s.actions)
        if (a.set == id) children.push_back(aid);
    for (uint64_t aid : children) destroy_action(aid, true);
    s.action_sets.erase(id);
    --counts().action_sets;
    if (implicit) ++counts().implicit_destroys;
}

void destroy_session(uint64_t id, bool implicit) {
    auto& s = state();
    if (!s.sessions.count(id)) return;
    // The last submitted eye images are saved when a session ends, as eye-0.ppm and so on,
    // provided a frame was submitted.
    if (counts().frames_submitted > 0) write_eye_images("eye");
    std::vector<uint64_t> chains, spaces;
    for (auto& [cid, c] : s.swapchains)
        if (c.session == id) chains.push_back(cid);
    for (auto& [sid, sp] : s.spaces)
        if (sp.session == id) spaces.push_back(sid);
    // Children go before the session so that destroy_swapchain can still find its GL context.
    for (uint64_t cid : chains) destroy_swapchain(cid, true);
    for (uint64_t sid : spaces) destroy_space(sid, true);
    s.sessions.erase(id);
    --counts().sessions;
    counts().session_running = 0;
    if (implicit) ++counts().implicit_destroys;
    // Events of a destroyed session are not delivered.
    std::deque<XrEventDataBuffer> kept;
    // Events that name no session, such as instance loss, stay queued in their order.
    for (auto& e : s.events) {
        if (e.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED &&
            id_of(reinterpret_cast<XrEventDataSessionStateChanged&>(e).session) == id)
            continue;
        if (e.type == XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING &&
            id_of(reinterpret_cast<XrEventDataReferenceSpaceChangePending&>(e).session) == id)
            continue;
        kept.push_back(e);
    }
    s.events.swap(kept);
}

void destroy_instance(uint64_t id) {
    auto& s = state();
    if (!s.instances.count(id)) return;
    std::vector<uint64_t> sessions, sets;
    for (auto& [sid, se] : s.sessions)
        if (se.instance == id) sessions.push_back(sid);
    for (auto& [aid, a] : s.action_sets)
        if (a.instance == id) sets.push_back(aid);
    // Sessions and action sets go before the instance, each taking its own children along and
    // counting as implicit.
    for (uint64_t sid : sessions) destroy_session(sid, true);
    for (uint64_t aid : sets) destroy_action_set(aid, true);
    s.instances.erase(id);
    --counts().instances;
    // Drops what destroy_session kept, so a later instance does not receive events of this one.
    s.events.clear();
}

void log_line(const std::string& line) {
    const std::string& dir = state().output_dir;
    if (dir.empty()) return;
    // Opened for appending and closed again for each line, so earlier lines are already in the
    // file should the process end abruptly.
    std::ofstream out(dir + "/frames.log", std::ios::app | std::ios::binary);
    out << line << '\n';
}

void write_eye_images(const std::string& stem) {
    auto& s = state();
    if (s.output_dir.empty()) return;
    for (uint32_t eye = 0; eye < KV_XR_TEST_MAX_VIEWS; ++eye) {
        const auto& pixels = s.eye_images[eye];
        const uint32_t w = counts().eye_image_width[eye], h = counts().eye_image_height[eye];
        // Skips an eye that was never read back, or whose size and pixels disagree; the loop below
        // indexes by that size.
        if (pixels.empty() || pixels.size() != size_t(w) * h * 4) continue;
        const std::string name = s.output_dir + "/" + stem + "-" + std::to_string(eye) + ".ppm";
        // The image is written under a temporary name and then renamed, so a reader of the final
        // name does not meet a half-written file.
        const std::string temp = name + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << "P6\n" << w << ' ' << h << "\n255\n";
            std::vector<char> row(size_t(w) * 3);
            for (uint32_t y = 0; y < h; ++y) {
                // PPM stores three bytes per pixel, so alpha is dropped: pixel 1 is read from
                // bytes 4 to 6 and written to 3 to 5.
                for (uint32_t x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k) row[x * 3 + k] = static_cast<char>(pixels[(size_t(y) * w + x) * 4 + k]);
                out.write(row.data(), static_cast<std::streamsize>(row.size()));
            }
            if (!out.good()) {
                std::fprintf(stderr, "openxr test runtime: cannot write %s\n", temp.c_str());
                // A failed write leaves an earlier image under the final name as it was and goes
                // on with the next eye.
                continue;
            }
        }
        // The stream has gone out of scope by now, so its data is flushed and the file closed
        // before the rename.
        std::rename(temp.c_str(), name.c_str());
    }
}

const char* result_name(XrResult result) {
    switch (result) {
// The reflection header expands this once per enumerator, so the names follow the OpenXR header in
// use. Values it does not list give null, which callers must handle.
#define KVXR_RESULT_CASE(name, value) \
    case name:                        \
        return #name;
        XR_LIST_ENUM_XrResult(KVXR_RESULT_CASE)
#undef KVXR_RESULT_CASE
            default : return nullptr;
    }
}

const char* session_state_name(XrSessionState value) {
    switch (value) {
// Built the same way as result_name, with null for a state the header does not list.
#define KVXR_STATE_CASE(name, v) \
    case name:                   \
        return #name;
        XR_LIST_ENUM_XrSessionState(KVXR_STATE_CASE)
#undef KVXR_STATE_CASE
            default : return nullptr;
    }
}

}  // namespace kvxr
