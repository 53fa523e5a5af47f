// The OpenXR frame loop and the controller sampling against the project's
// OpenXR test runtime (unpaced, no validation layer, no read-back), in a
// window with Mesa's software OpenGL.
//
// BM_XrFrame: one run_xr_frame with eyes and a mirror that draw nothing,
// against its GL work alone (per eye: framebuffer bind, attachments, status,
// flush; the mirror blit), repetition by repetition. Counters: `ratio_to_gl_work`
// and `allocs_per_frame` (allocations of the whole process during a frame:
// the test runtime's own bookkeeping, which keys its call counts and binding
// paths by strings, is counted too, so the figure is information only).
// BM_SyncXrInput: one sync_xr_input (sync, 13 action reads, 8 pose locations,
// publication) against a locked copy of two input records. Counters:
// `ratio_to_locked_copy`, `allocs_per_sync`.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "interleaved_pair.h"
#include "platform/memory_reuse.h"
#include "render/xr_frame_loop.h"
#include "render/xr_input.h"
#include "render/xr_layer_state.h"
#include "render/xr_session.h"
#include "runtime/launch/launch_environment.h"
#include "xr_test_runtime.h"
#include "private_x_server.h"

namespace {

using namespace qova::kelvane::recomp;

bool g_ready = false;

bool bring_up() {
    static bool tried = false;
    if (tried) return g_ready;
    tried = true;
    kvtest::XrTestRuntime runtime = kvtest::XrTestRuntime::load();
    if (!runtime) return false;
    KvXrTestScript script = runtime.default_script();
    if (!runtime.parse("unpaced\nreadback 0", &script).empty()) return false;
    runtime.arm(script);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_Window* window = SDL_CreateWindow("xr bench", 0, 0, 960, 720, SDL_WINDOW_OPENGL);
    if (!window) return false;
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context || SDL_GL_MakeCurrent(window, context) != 0) return false;
    std::string error;
    if (!initialize_xr(error)) {
        std::fprintf(stderr, "OpenXR: %s\n", error.c_str());
        return false;
    }
    for (int i = 0; i < 10 && !xr_session_focused(); ++i) {
        if (!run_xr_frame([](const XrEyeFrame&) { return true; }, [] { return true; }, error, true, nullptr)) {
            return false;
        }
    }
    g_ready = xr_session_focused();
    return g_ready;
}

// What the frame loop asks of OpenGL in one frame, without OpenXR.
void gl_work_alone() {
    XrLayerState& xr = xr_layer();
    for (int i = 0; i < 2; ++i) {
        XrEyeRecord& eye = xr.eyes[i];
        xr.gl.bind_framebuffer(GL_FRAMEBUFFER, eye.framebuffer);
        xr.gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eye.images[0].image, 0);
        xr.gl.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, eye.depth_buffer);
        benchmark::DoNotOptimize(xr.gl.check_framebuffer_status(GL_FRAMEBUFFER));
        if (i == 0) {
            glDisable(GL_SCISSOR_TEST);
            xr.gl.bind_framebuffer(GL_READ_FRAMEBUFFER, eye.framebuffer);
            xr.gl.bind_framebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            glDrawBuffer(GL_BACK);
            glClear(GL_COLOR_BUFFER_BIT);
            xr.gl.blit_framebuffer(0, 0, GLint(eye.width), GLint(eye.height), 120, 0, 840, 720, GL_COLOR_BUFFER_BIT,
                                   GL_NEAREST);
        }
        glFlush();
        xr.gl.bind_framebuffer(GL_FRAMEBUFFER, 0);
    }
}

void BM_XrFrame(benchmark::State& state) {
    if (!bring_up()) {
        state.SkipWithError("the OpenXR test runtime could not be brought up");
        return;
    }
    const std::function<bool(const XrEyeFrame&)> eye = [](const XrEyeFrame&) { return true; };
    const std::function<bool()> mirror = [] { return true; };
    std::string error;
    error.reserve(256);
    for (int i = 0; i < 5; ++i) run_xr_frame(eye, mirror, error, true, nullptr);
    kvbench::InterleavedPair pair;
    const bool ok = kvbench::run_interleaved(state, pair, gl_work_alone, [&] {
        if (run_xr_frame(eye, mirror, error, true, nullptr)) return true;
        state.SkipWithError(error.c_str());
        return false;
    });
    if (!ok) return;
    state.counters["ratio_to_gl_work"] = pair.ratio();
    state.counters["frame_us"] = pair.subject_mean_ns() / 1000.0;
    state.counters["gl_work_us"] = pair.baseline_mean_ns() / 1000.0;
    state.counters["allocs_per_frame"] = pair.allocations_per_repetition();
}
BENCHMARK(BM_XrFrame)->Unit(benchmark::kMicrosecond);

void BM_SyncXrInput(benchmark::State& state) {
    if (!bring_up()) {
        state.SkipWithError("the OpenXR test runtime could not be brought up");
        return;
    }
    std::mutex mutex;
    XrInputSnapshot records[2] = {neutral_xr_input_snapshot(), neutral_xr_input_snapshot()};
    XrInputSnapshot copies[2];
    XrHeadPose head;
    const int64_t t = xr_input_steady_now_ns();
    for (int i = 0; i < 5; ++i) sync_xr_input(t, &head);
    kvbench::InterleavedPair pair;
    kvbench::run_interleaved(
        state, pair,
        [&] {
            std::lock_guard lock(mutex);
            copies[0] = records[0];
            copies[1] = records[1];
            benchmark::DoNotOptimize(copies);
        },
        [&] {
            sync_xr_input(t, &head);
            return true;
        });
    state.counters["ratio_to_locked_copy"] = pair.ratio();
    state.counters["sync_us"] = pair.subject_mean_ns() / 1000.0;
    state.counters["allocs_per_sync"] = pair.allocations_per_repetition();
}
BENCHMARK(BM_SyncXrInput)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the program sets it at start-up.
    platform::keep_freed_memory_for_reuse();
    // Without a display the benchmark runs itself again on a private X server.
    if (kvbench::display_missing()) return kvbench::run_again_on_private_x_server(argc, argv);
    setenv("XR_RUNTIME_JSON", KV_XR_TEST_RUNTIME_JSON, 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    unsetenv("XR_ENABLE_API_LAYERS");
    ::recomp::reload_launch_environment();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shutdown_xr();
    return 0;
}
