// A published frame replayed into two VR eyes by the OpenGL backend, in
// framebuffers of the eyes' size, with Mesa's software OpenGL.
//
// BM_EyePairHeavyFrame: the heavy frame of the decoding benchmarks (12,000
// triangles in 375 batches; its tiled shape, so that a triangle covers about
// a thousandth of the picture and the geometry is measured rather than the
// software rasteriser's fill) recorded into published snapshots and drawn
// into a left and a right eye. The subject is the retained path (one upload
// of the snapshot's vertex arena, the eye projection in the vertex shader),
// the baseline the ordinary eye path (the eye projection of every vertex on
// the CPU, clipping, one streamed upload per batch), both with the eye
// pose set and both finished with glFinish, repetition by repetition in the
// same run. Two snapshots take turns, so that every pair draws a snapshot
// that is not yet uploaded. Counters: `ms_per_pair` (retained),
// `ordinary_ms_per_pair`, `ratio_to_ordinary` (the goal row) and
// `uploads_per_snapshot` (retained uploads per pair).
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "graphics/raw_fast3d.h"
#include "heavy_frame.h"
#include "interleaved_pair.h"
#include "render/gl_backend.h"
#include "render/gl_entry_points.h"
#include "render/gl_window.h"
#include "render/xr_retained_draw.h"
#include "platform/memory_reuse.h"
#include "private_x_server.h"
#include "runtime/launch/launch_environment.h"

namespace {

using namespace qova::kelvane::recomp;

constexpr int kEyeWidth = 800;
constexpr int kEyeHeight = 600;

template <class F>
F proc(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

struct Eye {
    GLuint fbo = 0;
    GLuint buffers[2] = {};
    XrEyeFrame frame;
};

struct Bench {
    SDL_Window* window = nullptr;
    Eye eyes[2];
    std::shared_ptr<const PublishedFrameSnapshot> snapshots[2];
    std::string error;
};

Bench* bring_up() {
    static Bench bench;
    static bool tried = false, ready = false;
    if (tried) return ready ? &bench : nullptr;
    tried = true;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    bench.window = SDL_CreateWindow("eye pass bench", 0, 0, 320, 240, SDL_WINDOW_OPENGL);
    if (!bench.window) return nullptr;
    SDL_GLContext context = SDL_GL_CreateContext(bench.window);
    if (!context || SDL_GL_MakeCurrent(bench.window, context) != 0) return nullptr;
    GlWindowHooks hooks;
    hooks.drawable_size = [](void* w, int* dw, int* dh) { SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(w), dw, dh); };
    hooks.swap_window = [](void* w) { SDL_GL_SwapWindow(static_cast<SDL_Window*>(w)); };
    hooks.get_proc_address = [](const char* name) { return SDL_GL_GetProcAddress(name); };
    hooks.current_context = [] { return static_cast<void*>(SDL_GL_GetCurrentContext()); };
    set_gl_window_hooks(hooks);

    for (int i = 0; i < 2; ++i) {
        Eye& e = bench.eyes[i];
        proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &e.fbo);
        proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, e.fbo);
        proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers")(2, e.buffers);
        auto bind = proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
        auto storage = proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
        auto attach = proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
        bind(GL_RENDERBUFFER, e.buffers[0]);
        storage(GL_RENDERBUFFER, GL_RGBA8, kEyeWidth, kEyeHeight);
        attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, e.buffers[0]);
        bind(GL_RENDERBUFFER, e.buffers[1]);
        storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kEyeWidth, kEyeHeight);
        attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, e.buffers[1]);
        e.frame.width = kEyeWidth;
        e.frame.height = kEyeHeight;
        e.frame.position[0] = i == 0 ? -0.032f : 0.032f;
        e.frame.fov[0] = -0.785f;
        e.frame.fov[1] = 0.785f;
        e.frame.fov[2] = 0.62f;
        e.frame.fov[3] = -0.62f;
    }
    static gbikit::HeavyFrame heavy(gbikit::HeavyFrame::kDefaultGroups, gbikit::HeavyFrameShape::tiled);
    qova::kelvane::GraphicsTaskView view;
    view.family = 3;
    view.data_address = heavy.root;
    for (int i = 0; i < 2; ++i) {
        auto s = std::make_shared<PublishedFrameSnapshot>();
        if (!qova::run_raw_fast3d(view, heavy.rd.data(), heavy.rd.size(), s->frame, bench.error)) return nullptr;
        s->generation = uint64_t(i + 1);
        s->non_gameplay_frame = 0;
        bench.snapshots[i] = std::move(s);
    }
    ready = true;
    return &bench;
}

// Both eyes of one snapshot, finished.
bool draw_pair(Bench& b, const std::shared_ptr<const PublishedFrameSnapshot>& snapshot, bool retained) {
    PresenterState& ps = presenter_state();
    ps.xr_presentation_active = true;
    for (Eye& e : b.eyes) {
        EyeTarget target{kEyeWidth, kEyeHeight};
        ps.eye = &target;
        proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, e.fbo);
        const ReplayedFrameInfo info{false, false};
        std::unique_ptr<OpenGlFast3DBackend> backend =
            retained ? std::make_unique<OpenGlFast3DBackend>(b.window, snapshot->generation, snapshot, info)
                     : std::make_unique<OpenGlFast3DBackend>(b.window, snapshot->generation,
                                                             std::shared_ptr<const void>(snapshot), info);
        backend->set_xr_eye(e.frame);
        const bool ok = snapshot->frame.replay(*backend, b.error);
        backend.reset();
        ps.eye = nullptr;
        if (!ok) return false;
    }
    glFinish();
    return true;
}

void BM_EyePairHeavyFrame(benchmark::State& state) {
    Bench* b = bring_up();
    if (!b) {
        state.SkipWithError(("no eye pass: " + (b ? b->error : std::string("GL set-up failed"))).c_str());
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (!draw_pair(*b, b->snapshots[i], true) || !draw_pair(*b, b->snapshots[i], false)) {
            state.SkipWithError(b->error.c_str());
            return;
        }
    }
    const uint64_t draws_before = retained_geometry_program().counters.retained_draws;
    if (draws_before == 0) {
        const char* reason = retained_geometry_program().reason;
        state.SkipWithError((std::string("the retained path drew nothing: ") + (reason ? reason : "ready")).c_str());
        return;
    }
    const uint64_t uploads_before = retained_geometry_program().counters.uploads;
    int turn = 0;
    kvbench::InterleavedPair pair;
    const bool ok = kvbench::run_interleaved(
        state, pair,
        [&] {
            if (!draw_pair(*b, b->snapshots[turn], false)) state.SkipWithError(b->error.c_str());
        },
        [&] {
            const bool drawn = draw_pair(*b, b->snapshots[turn], true);
            turn ^= 1;
            if (!drawn) state.SkipWithError(b->error.c_str());
            return drawn;
        });
    if (!ok) return;
    const double pairs = double(pair.repetitions);
    state.counters["ms_per_pair"] = pair.subject_mean_ns() / 1e6;
    state.counters["ordinary_ms_per_pair"] = pair.baseline_mean_ns() / 1e6;
    state.counters["ratio_to_ordinary"] = pair.ratio();
    state.counters["uploads_per_snapshot"] =
        pairs > 0 ? double(retained_geometry_program().counters.uploads - uploads_before) / pairs : 0.0;
    state.counters["triangles"] = double(b->snapshots[0]->frame.vertex_arena().size() / 3);
}
BENCHMARK(BM_EyePairHeavyFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the program sets it at start-up.
    platform::keep_freed_memory_for_reuse();
    // Without a display the benchmark runs itself again on a private X server.
    if (kvbench::display_missing()) return kvbench::run_again_on_private_x_server(argc, argv);
    // Both paths of the eye pass in one process: the switches are read once.
    setenv("QOVA_XR_RETAINED_GEOMETRY", "1", 1);
    setenv("QOVA_XR_TRIANGLE_VBO", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    ::recomp::reload_launch_environment();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shutdown_retained_geometry();
    reset_buffer_entry_points();
    return 0;
}
