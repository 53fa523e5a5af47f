// The run-time GL entry points and the retained-geometry program on Mesa,
// with the window hooks standing in for GL strings and lookups that Mesa
// itself always answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render/gl_entry_points.h"

namespace {

using namespace qova::kelvane::recomp;

// Runs the buffer and retained-program set-up against a live context and checks the reason it
// records, its flags and the GL objects it makes or deletes. The fixture installs hooks that
// consult g_fakes before they fall through to SDL and glGetString. The hook lambdas capture
// nothing, so a test changes what the set-up sees by writing that shared global. An attempt's
// outcome is kept until a reset, so a new case must reset the program and the buffers and set its
// fakes before it calls an ensure function again.
struct Fakes {
    const char* version = nullptr;     // null: the context's own
    const char* extensions = nullptr;  // null: the context's own
    bool no_extensions = false;
    // Names here look up as null. They are tested before replaced, so a name in both counts as
    // missing.
    std::set<std::string> hidden;
    std::map<std::string, void*> replaced;
    int shaders_created = 0;
    int shaders_deleted = 0;
    int programs_deleted = 0;
    // Only failing_shader_iv advances this, so it stays 0 unless a test puts that function in
    // replaced.
    int compile_checks = 0;
    int fail_compile_check = 0;  // 1-based compile-status query that reports failure
};
Fakes g_fakes;

void* real(const char* name) { return SDL_GL_GetProcAddress(name); }

// Counts the call and forwards it, so the shader is real and the compile and link that follow
// behave as usual.
unsigned counting_create_shader(unsigned type) {
    ++g_fakes.shaders_created;
    return reinterpret_cast<unsigned (*)(unsigned)>(real("glCreateShader"))(type);
}
void counting_delete_shader(unsigned s) {
    ++g_fakes.shaders_deleted;
    reinterpret_cast<void (*)(unsigned)>(real("glDeleteShader"))(s);
}
void counting_delete_program(unsigned p) {
    ++g_fakes.programs_deleted;
    reinterpret_cast<void (*)(unsigned)>(real("glDeleteProgram"))(p);
}
// The driver answers first, so queries other than the chosen one keep their true result. With
// fail_compile_check at 2, the first query passes through and the second has its answer
// overwritten with 0. The counter is raised before the comparison, so a setting of 0 never
// matches.
void failing_shader_iv(unsigned s, unsigned what, int* out) {
    reinterpret_cast<void (*)(unsigned, unsigned, int*)>(real("glGetShaderiv"))(s, what, out);
    if (++g_fakes.compile_checks == g_fakes.fail_compile_check) *out = 0;
}
// Answers 0 to whatever is asked without consulting the driver, so the link status reads as failed
// even when the link succeeded.
void failing_program_iv(unsigned, unsigned, int* out) { *out = 0; }
// glGenBuffers never hands out the name 0, so zeros here look like a failed allocation.
void zero_gen_buffers(int n, unsigned* out) {
    for (int i = 0; i < n; ++i) out[i] = 0;
}
unsigned zero_create(unsigned) { return 0; }
unsigned zero_create_program() { return 0; }

class GlEntryPointsTest : public rendertest::GlWindowTest {
protected:
    void SetUp() override {
        GlWindowTest::SetUp();
        saved_ = gl_window_hooks();
        // The resets run before the new hooks go in and before the fakes are emptied, so each test
        // starts with untried records and counters at 0.
        reset_retained_program();
        reset_buffer_entry_points();
        g_fakes = Fakes{};
        GlWindowHooks hooks = saved_;
        hooks.current_context = [] { return static_cast<void*>(SDL_GL_GetCurrentContext()); };
        // A null extensions field already means the context's own list, so a context with no list
        // at all needs the separate no_extensions flag, which is tested first.
        hooks.gl_string = [](unsigned name) -> const char* {
            if (name == GL_VERSION && g_fakes.version) return g_fakes.version;
            if (name == GL_EXTENSIONS && g_fakes.no_extensions) return nullptr;
            if (name == GL_EXTENSIONS && g_fakes.extensions) return g_fakes.extensions;
            return reinterpret_cast<const char*>(glGetString(name));
        };
        hooks.get_proc_address = [](const char* name) -> void* {
            if (g_fakes.hidden.count(name)) return nullptr;
            auto it = g_fakes.replaced.find(name);
            if (it != g_fakes.replaced.end()) return it->second;
            return real(name);
        };
        set_gl_window_hooks(hooks);
    }
    void TearDown() override {
        // A test may end with another context or none current. The owning context has to be
        // current again before the resets, because away from it they clear the records without
        // deleting the GL objects.
        SDL_GL_MakeCurrent(window_, context_);
        reset_retained_program();
        reset_buffer_entry_points();
        set_gl_window_hooks(saved_);
    }
    // Turns the null that marks success into "(none)", so the tables can compare outcomes as
    // strings and no std::string is built from null.
    static std::string reason(const char* r) { return r ? r : "(none)"; }
    GlWindowHooks saved_;
};

TEST_F(GlEntryPointsTest, MesasContextGetsBuffersAndTheProgramWithItsUniforms) {
    EXPECT_EQ(reason(buffer_entry_points().reason), "not_initialized");
    EXPECT_EQ(reason(retained_geometry_program().reason), "not_initialized");
    // Only the program is asked for, yet the buffer record is checked as ready below: setting up
    // the program sets up the buffers first.
    ASSERT_TRUE(ensure_retained_program()) << reason(retained_geometry_program().reason);
    const GlBufferEntryPoints& b = buffer_entry_points();
    const RetainedGeometryProgram& p = retained_geometry_program();
    EXPECT_TRUE(b.ready);
    EXPECT_NE(b.stream_buffer, 0u);
    EXPECT_EQ(b.reason, nullptr);
    EXPECT_EQ(p.reason, nullptr);
    EXPECT_NE(p.program, 0u);
    EXPECT_NE(p.retained_buffer, 0u);
    EXPECT_NE(p.retained_buffer, b.stream_buffer);
    // glGetUniformLocation gives -1 for a uniform that is absent or that the linker dropped, so a
    // location of 0 or more shows that the shaders really use it. The order follows
    // kRetainedUniformNames, otherwise a failure would print the wrong name.
    const int locations[14] = {p.u_norm_inv,       p.u_eye_pos,       p.u_orientation,    p.u_projection,
                               p.u_depth,          p.u_viewport,      p.u_logical_inv,    p.u_affine,
                               p.u_bypass_shading, p.u_material,      p.u_texture,        p.u_primitive_color,
                               p.u_environment_color, p.u_alpha_scale};
    for (int i = 0; i < 14; ++i) EXPECT_GE(locations[i], 0) << kRetainedUniformNames[i];
    // Cached for the context.
    EXPECT_TRUE(ensure_buffer_entry_points());
    EXPECT_TRUE(ensure_retained_program());
}

TEST_F(GlEntryPointsTest, OldVersionsNeedTheBufferExtensionAsAWholeWord) {
    struct Case {
        const char* version;
        const char* extensions;
        bool no_extensions;
        const char* buffer_reason;
        const char* program_reason;
    };
    // Buffers are accepted from version 1.5 on, or earlier when the extension is listed as a
    // complete word; the program also needs 2.1. So "1.4" with GL_ARB_vertex_buffer_objects fails
    // although the wanted name is its prefix, and "2.0" gets buffers but no program. A version
    // that can't be parsed still gets buffers through the extension. When the buffers fail, the
    // program reports their reason.
    const std::vector<Case> cases = {
        {"1.4 Mesa", "GL_ARB_multitexture GL_ARB_vertex_buffer_object", false, "(none)", "glsl_120_unavailable"},
        {"1.4", "GL_ARB_vertex_buffer_object GL_EXT_x", false, "(none)", "glsl_120_unavailable"},
        {"1.4", "GL_ARB_vertex_buffer_objects GL_EXT_x", false, "vbo_not_supported", "vbo_not_supported"},
        {"1.4", "GL_ARB_vertex_buffer_object_x", false, "vbo_not_supported", "vbo_not_supported"},
        {"1.4", "XGL_ARB_vertex_buffer_object", false, "vbo_not_supported", "vbo_not_supported"},
        {"1.4", nullptr, true, "vbo_not_supported", "vbo_not_supported"},
        {"1", "", false, "vbo_not_supported", "vbo_not_supported"},
        {"1.5", "", false, "(none)", "glsl_120_unavailable"},
        {"2.0", "", false, "(none)", "glsl_120_unavailable"},
        {"2.1", "", false, "(none)", "(none)"},
        {"garbage", "GL_ARB_vertex_buffer_object", false, "(none)", "glsl_120_unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " / " + (c.extensions ? c.extensions : "(no list)"));
        // Without both resets a row would get the answer kept from the row before it.
        reset_retained_program();
        reset_buffer_entry_points();
        g_fakes.version = c.version;
        g_fakes.extensions = c.extensions;
        g_fakes.no_extensions = c.no_extensions;
        const bool program = ensure_retained_program();
        EXPECT_EQ(reason(buffer_entry_points().reason), c.buffer_reason);
        EXPECT_EQ(reason(retained_geometry_program().reason), c.program_reason);
        EXPECT_EQ(program, std::string(c.program_reason) == "(none)");
        // Holds for the rows that stop at the buffers too: a failure there still counts as an
        // attempt at the program.
        EXPECT_TRUE(retained_geometry_program().tried);
    }
}

TEST_F(GlEntryPointsTest, ArbNamesStandInForHiddenCoreNames) {
    g_fakes.version = "1.4";
    g_fakes.extensions = "GL_ARB_vertex_buffer_object";
    g_fakes.hidden = {"glGenBuffers", "glDeleteBuffers", "glBindBuffer", "glBufferData"};
    ASSERT_TRUE(ensure_buffer_entry_points()) << reason(buffer_entry_points().reason);
    // Comparing with SDL's address for the ARB name shows which spelling filled the slot.
    EXPECT_EQ(reinterpret_cast<void*>(buffer_entry_points().gen_buffers), real("glGenBuffersARB"));
    EXPECT_EQ(reinterpret_cast<void*>(buffer_entry_points().buffer_data), real("glBufferDataARB"));
}

TEST_F(GlEntryPointsTest, EachMissingEntryPointOrNameZeroFails) {
    struct Case {
        std::vector<std::string> hidden;
        std::map<std::string, void*> replaced;
        const char* buffer_reason;
        const char* program_reason;
    };
    std::vector<Case> cases;
    for (const char* name : {"glGenBuffers", "glDeleteBuffers", "glBindBuffer", "glBufferData"}) {
        // Both spellings are hidden, because the ARB name alone would fill the gap and the set-up
        // would succeed.
        cases.push_back({{name, std::string(name) + "ARB"}, {}, "vbo_entry_point_unavailable",
                         "vbo_entry_point_unavailable"});
    }
    for (const char* name : {"glCreateShader", "glShaderSource", "glCompileShader", "glGetShaderiv",
                             "glDeleteShader", "glCreateProgram", "glAttachShader", "glLinkProgram",
                             "glGetProgramiv", "glDeleteProgram", "glUseProgram", "glGetUniformLocation",
                             "glUniform1i", "glUniform1f", "glUniform2f", "glUniform3f", "glUniform4f"}) {
        // Hiding the core name is enough here, since the shader functions have no ARB fallback.
        // The buffers stay usable, so their reason is "(none)".
        cases.push_back({{name}, {}, "(none)", "shader_entry_point_unavailable"});
    }
    cases.push_back({{}, {{"glGenBuffers", reinterpret_cast<void*>(&zero_gen_buffers)}}, "vbo_allocation_failed",
                     "vbo_allocation_failed"});
    // The vertex shader is created first, so a creation that returns 0 is reported as that
    // shader's compile failure.
    cases.push_back({{}, {{"glCreateShader", reinterpret_cast<void*>(&zero_create)}}, "(none)",
                     "vertex_shader_compile_failed"});
    cases.push_back({{}, {{"glCreateProgram", reinterpret_cast<void*>(&zero_create_program)}}, "(none)",
                     "shader_program_allocation_failed"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden.empty() ? c.replaced.begin()->first : c.hidden.front());
        reset_retained_program();
        reset_buffer_entry_points();
        g_fakes = Fakes{};
        g_fakes.hidden.insert(c.hidden.begin(), c.hidden.end());
        g_fakes.replaced = c.replaced;
        EXPECT_FALSE(ensure_retained_program());
        EXPECT_EQ(reason(buffer_entry_points().reason), c.buffer_reason);
        EXPECT_EQ(reason(retained_geometry_program().reason), c.program_reason);
        // Tried stays set: the next call answers at once.
        EXPECT_FALSE(ensure_retained_program());
        EXPECT_EQ(reason(retained_geometry_program().reason), c.program_reason);
    }
}

TEST_F(GlEntryPointsTest, CompileAndLinkFailuresDeleteWhatWasMade) {
    struct Case {
        int fail_check;
        bool fail_link;
        const char* reason;
        int programs_deleted;
    };
    // Status query 1 belongs to the vertex shader and query 2 to the fragment shader. The last row
    // forces no failure and shows that a successful run deletes its shaders as well.
    const std::vector<Case> cases = {
        {1, false, "vertex_shader_compile_failed", 0},
        {2, false, "fragment_shader_compile_failed", 0},
        {0, true, "shader_program_link_failed", 1},
        {0, false, "(none)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        reset_retained_program();
        reset_buffer_entry_points();
        // Emptied after the resets, so anything they delete from the previous row isn't counted in
        // this one.
        g_fakes = Fakes{};
        g_fakes.fail_compile_check = c.fail_check;
        g_fakes.replaced = {{"glCreateShader", reinterpret_cast<void*>(&counting_create_shader)},
                            {"glDeleteShader", reinterpret_cast<void*>(&counting_delete_shader)},
                            {"glDeleteProgram", reinterpret_cast<void*>(&counting_delete_program)},
                            {"glGetShaderiv", reinterpret_cast<void*>(&failing_shader_iv)}};
        if (c.fail_link) g_fakes.replaced["glGetProgramiv"] = reinterpret_cast<void*>(&failing_program_iv);
        ensure_retained_program();
        EXPECT_EQ(reason(retained_geometry_program().reason), c.reason);
        // Must hold on success too: a linked program no longer needs its shader objects, and GL
        // keeps an attached shader alive until the program lets go of it.
        EXPECT_EQ(g_fakes.shaders_deleted, g_fakes.shaders_created);
        EXPECT_EQ(g_fakes.programs_deleted, c.programs_deleted);
        if (c.fail_link) {
            EXPECT_EQ(retained_geometry_program().program, 0u);
        }
    }
}

TEST_F(GlEntryPointsTest, ASecondContextIsRefusedAndNoContextLeavesThemUntried) {
    SDL_GL_MakeCurrent(window_, nullptr);
    EXPECT_FALSE(ensure_retained_program());
    EXPECT_FALSE(ensure_buffer_entry_points());
    EXPECT_EQ(reason(buffer_entry_points().reason), "no_current_gl_context");
    EXPECT_EQ(reason(retained_geometry_program().reason), "no_current_gl_context");
    // Having no context doesn't count as an attempt. That is why the call after the context
    // returns succeeds without a reset.
    EXPECT_FALSE(buffer_entry_points().tried);
    EXPECT_FALSE(retained_geometry_program().tried);

    SDL_GL_MakeCurrent(window_, context_);
    ASSERT_TRUE(ensure_retained_program());
    SDL_GLContext second = SDL_GL_CreateContext(window_);
    ASSERT_NE(second, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(window_, second), 0);
    // The objects belong to the first context, so the call is refused and nothing is rebuilt on
    // the second one.
    EXPECT_FALSE(ensure_retained_program());
    EXPECT_EQ(reason(retained_geometry_program().reason), "context_changed_without_shutdown");
    EXPECT_TRUE(retained_geometry_program().ready);  // the program's readiness stays as it was
    EXPECT_FALSE(ensure_buffer_entry_points());
    EXPECT_EQ(reason(buffer_entry_points().reason), "context_changed_without_shutdown");
    // The buffer record drops its ready flag where the program record keeps it. A caller must
    // therefore go by what ensure_retained_program returns, not by the program's ready flag.
    EXPECT_FALSE(buffer_entry_points().ready);
    // Not on the owning context: nothing is deleted, the records still reset.
    reset_retained_program();
    reset_buffer_entry_points();
    EXPECT_EQ(reason(buffer_entry_points().reason), "not_initialized");
    EXPECT_EQ(reason(retained_geometry_program().reason), "not_initialized");
    // The first context is made current again so that the second isn't in use when it is deleted.
    SDL_GL_MakeCurrent(window_, context_);
    SDL_GL_DeleteContext(second);
}

// Run by the CTest entries that start the binary with MESA_GL_VERSION_OVERRIDE
// set, so that the context itself reports the old version.
TEST_F(GlEntryPointsTest, MesaAskedForAnOlderVersion) {
    // Holds the version the CTest entry expects; an ordinary run has no such variable and skips.
    const char* row = std::getenv("KV_GL_VERSION_ROW");
    if (row == nullptr) GTEST_SKIP() << "run with MESA_GL_VERSION_OVERRIDE by its own CTest entry";
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // A search limited to position 0 is a starts-with test, so row "2.0" accepts "2.0 Mesa". It
    // proves the override took effect before anything is concluded from it.
    ASSERT_EQ(std::string(version).rfind(row, 0), 0u) << version;
    if (std::string(row) == "2.0") {
        EXPECT_FALSE(ensure_retained_program());
        EXPECT_TRUE(buffer_entry_points().ready);
        EXPECT_EQ(reason(retained_geometry_program().reason), "glsl_120_unavailable");
    } else {
        // Any row other than "2.0" lands here. Hiding the core names forces the ARB ones to be
        // used, as on a driver that offers buffers only as an extension.
        g_fakes.hidden = {"glGenBuffers", "glDeleteBuffers", "glBindBuffer", "glBufferData"};
        ASSERT_TRUE(ensure_buffer_entry_points()) << reason(buffer_entry_points().reason);
        EXPECT_EQ(reinterpret_cast<void*>(buffer_entry_points().bind_buffer), real("glBindBufferARB"));
        EXPECT_FALSE(ensure_retained_program());
        EXPECT_EQ(reason(retained_geometry_program().reason), "glsl_120_unavailable");
    }
}

}  // namespace
