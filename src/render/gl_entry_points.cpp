/*
 * Loads the buffer and shader functions of OpenGL at run time and builds the GLSL program and
 * buffers that drawing code uses. Two process-wide records hold the function pointers, object
 * names and a reason text for the last failure. Each record is filled once, by its ensure
 * function, and belongs to the context current at that moment; the outcome, good or bad, then
 * stands until the matching reset function clears the record. The shader program builds on the
 * buffer record, so its ensure function runs the buffer one first and its reset must come before
 * the buffer reset.
 */
#include "render/gl_entry_points.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>

#include "render/gl_window.h"

namespace qova::kelvane::recomp {
namespace {

// Rebuilds a view-space point from the incoming clip coordinates (w is the distance ahead, hence
// -g.w), moves it by the eye position and rotates it by the quaternion u_orientation before
// projecting. The viewport step works on values still multiplied by clip.w, so the hardware divide
// comes last: with scale and offset 160 and an inverse of 1/160, a centred x gives 160 / 160 - 1 =
// 0. Colour times w over w cancels perspective correction and so blends linearly on screen;
// texture coordinates do this only when u_affine is set.
const char* const kVertexSource = R"(#version 120
uniform vec3 u_norm_inv;
uniform vec3 u_eye_pos;
uniform vec4 u_orientation;
uniform vec4 u_projection;
uniform vec2 u_depth;
uniform vec4 u_viewport;
uniform vec2 u_logical_inv;
uniform int u_affine;
varying vec4 v_color_num;
varying float v_color_den;
varying vec2 v_uv_num;
varying float v_uv_den;
void main() {
    vec4 g = gl_Vertex;
    vec3 p = vec3(g.x * u_norm_inv.x, g.y * u_norm_inv.y, -g.w * u_norm_inv.z) - u_eye_pos;
    vec3 t = 2.0 * cross(u_orientation.xyz, p);
    p = p + u_orientation.w * t + cross(u_orientation.xyz, t);
    vec4 clip = vec4(u_projection.x * p.x + u_projection.y * p.z, u_projection.z * p.y + u_projection.w * p.z,
                     u_depth.x * p.z + u_depth.y, -p.z);
    gl_Position = vec4((clip.x * u_viewport.x + clip.w * u_viewport.z) * u_logical_inv.x - clip.w,
                       clip.w - (clip.w * u_viewport.w - clip.y * u_viewport.y) * u_logical_inv.y, clip.z, clip.w);
    v_color_num = gl_Color * clip.w;
    v_color_den = clip.w;
    float weight = u_affine != 0 ? clip.w : 1.0;
    v_uv_num = gl_MultiTexCoord0.st * weight;
    v_uv_den = weight;
}
)";

// Divides the interpolated pairs from the vertex stage per pixel, which finishes the choice
// between linear and perspective interpolation. Material 0 returns before the texture is sampled,
// and materials 2 and 3 ignore the shade, so u_bypass_shading matters only to 0 and the final
// modulate case; it whitens the colour but keeps the vertex alpha. For material 3 a texel channel
// of 0.25 gives 75% environment and 25% primitive colour.
const char* const kFragmentSource = R"(#version 120
uniform sampler2D u_texture;
uniform int u_material;
uniform int u_bypass_shading;
uniform vec4 u_primitive_color;
uniform vec4 u_environment_color;
uniform float u_alpha_scale;
varying vec4 v_color_num;
varying float v_color_den;
varying vec2 v_uv_num;
varying float v_uv_den;
void main() {
    vec4 shade = v_color_num / v_color_den;
    if (u_bypass_shading != 0) shade.rgb = vec3(1.0);
    if (u_material == 0) {
        gl_FragColor = shade;
        return;
    }
    vec4 texel = texture2D(u_texture, v_uv_num / v_uv_den);
    if (u_material == 2) {
        gl_FragColor = vec4(texel.rgb, texel.a * u_alpha_scale);
    } else if (u_material == 3) {
        gl_FragColor = vec4(mix(u_environment_color.rgb, u_primitive_color.rgb, texel.rgb),
                            texel.a * u_primitive_color.a);
    } else {
        gl_FragColor = texel * shade;
    }
}
)";

// An installed hook takes the place of glGetString entirely; its result is not checked here, so
// callers must accept null.
const char* gl_text(unsigned name) {
    const GlWindowHooks& h = gl_window_hooks();
    if (h.gl_string) return h.gl_string(name);
    return reinterpret_cast<const char*>(glGetString(name));
}

// Without a lookup hook every name resolves to null, which the ensure functions report as an
// unavailable entry point.
void* lookup(const char* name) {
    const GlWindowHooks& h = gl_window_hooks();
    return h.get_proc_address ? h.get_proc_address(name) : nullptr;
}

template <class F>
void resolve(F& out, const char* name) {
    out = reinterpret_cast<F>(lookup(name));
}

template <class F>
void resolve_with_arb(F& out, const char* name) {
    // The core name wins; the ARB name is tried only when the first lookup gives null, for example
    // glGenBuffers and then glGenBuffersARB.
    resolve(out, name);
    if (!out) {
        char arb[64];
        std::snprintf(arb, sizeof arb, "%sARB", name);
        resolve(out, arb);
    }
}

// Major and minor of the version text; missing numbers count as 0.
void parse_version(const char* text, int& major, int& minor) {
    major = 0;
    minor = 0;
    // Text after the second number is ignored, so "2.1.0 Vendor" gives 2 and 1; text that does not
    // start with a number leaves both at 0 and counts as too old.
    if (text) std::sscanf(text, "%d.%d", &major, &minor);
}

// A plain substring search would accept a longer extension name that merely contains the word.
// Each hit must therefore be bounded by a space or an end of the list; after a rejected hit the
// search resumes one character further on.
bool has_whole_word(const char* list, const char* word) {
    if (!list) return false;
    const std::size_t n = std::strlen(word);
    for (const char* at = std::strstr(list, word); at; at = std::strstr(at + 1, word)) {
        const bool starts = at == list || at[-1] == ' ';
        // Reading at[n] stays inside the list, because the match covers n characters and at worst
        // the terminator follows.
        const bool ends = at[n] == '\0' || at[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// The shader of `type` compiled from `source`, or 0 (nothing left behind).
unsigned compile(RetainedGeometryProgram& p, unsigned type, const char* source) {
    const unsigned shader = p.create_shader(type);
    if (shader == 0) return 0;
    // The null length array tells OpenGL that the source is zero-terminated.
    p.shader_source(shader, 1, &source, nullptr);
    p.compile_shader(shader);
    int status = 0;
    p.get_shader_iv(shader, GL_COMPILE_STATUS, &status);
    if (!status) {
        p.delete_shader(shader);
        return 0;
    }
    return shader;
}

// Returns false so that callers can record the reason and leave in one statement. It leaves ready
// and the object names as they are.
bool fail(RetainedGeometryProgram& p, const char* reason) {
    p.reason = reason;
    return false;
}

}  // namespace

// The reference stays valid across a reset, which assigns a fresh value to this same object.
GlBufferEntryPoints& buffer_entry_points() {
    static GlBufferEntryPoints record;
    return record;
}

RetainedGeometryProgram& retained_geometry_program() {
    static RetainedGeometryProgram record;
    return record;
}

bool ensure_buffer_entry_points() {
    GlBufferEntryPoints& b = buffer_entry_points();
    void* context = current_gl_window_context();
    // Returns before tried is set, so a call made too early does not use up the single attempt.
    if (!context) {
        b.reason = "no_current_gl_context";
        return false;
    }
    if (b.tried) {
        if (context == b.owning_context) return b.ready;
        // Object names mean nothing in a foreign context. Clearing ready makes the refusal last:
        // even when the owning context is current again, the check above returns false until a
        // reset.
        b.ready = false;
        b.reason = "context_changed_without_shutdown";
        return false;
    }
    // Set before the work starts, so a failed setup is not repeated on later calls.
    b.tried = true;
    b.owning_context = context;
    int major = 0, minor = 0;
    parse_version(gl_text(GL_VERSION), major, minor);
    // Buffer objects are core from OpenGL 1.5; a 1.4 context passes only if it lists the ARB
    // extension.
    const bool core = major > 1 || (major == 1 && minor >= 5);
    if (!core && !has_whole_word(gl_text(GL_EXTENSIONS), "GL_ARB_vertex_buffer_object")) {
        b.reason = "vbo_not_supported";
        return false;
    }
    resolve_with_arb(b.gen_buffers, "glGenBuffers");
    resolve_with_arb(b.delete_buffers, "glDeleteBuffers");
    resolve_with_arb(b.bind_buffer, "glBindBuffer");
    resolve_with_arb(b.buffer_data, "glBufferData");
    if (!b.gen_buffers || !b.delete_buffers || !b.bind_buffer || !b.buffer_data) {
        b.reason = "vbo_entry_point_unavailable";
        return false;
    }
    b.gen_buffers(1, &b.stream_buffer);
    if (b.stream_buffer == 0) {
        b.reason = "vbo_allocation_failed";
        return false;
    }
    b.reason = nullptr;
    b.ready = true;
    return true;
}

bool ensure_retained_program() {
    RetainedGeometryProgram& p = retained_geometry_program();
    void* context = current_gl_window_context();
    if (!context) return fail(p, "no_current_gl_context");
    if (p.tried) {
        if (context == p.owning_context) return p.ready;
        // Unlike the buffer record, ready is kept here, so the program is usable again once its
        // owning context is current.
        return fail(p, "context_changed_without_shutdown");
    }
    p.tried = true;
    p.owning_context = context;
    if (!ensure_buffer_entry_points()) return fail(p, buffer_entry_points().reason);
    int major = 0, minor = 0;
    parse_version(gl_text(GL_VERSION), major, minor);
    // GLSL 1.20, which both shaders request, arrived with OpenGL 2.1: 2.0 is refused, 2.1 and 3.0
    // pass.
    if (major < 2 || (major == 2 && minor < 1)) return fail(p, "glsl_120_unavailable");

    struct Name {
        void** slot;
        const char* name;
    };
    // Pairs each function pointer with its name so that one loop can fill and check them all. The
    // core names suffice, as these functions belong to OpenGL 2.0 and the version was checked
    // above.
    const Name names[] = {
        {reinterpret_cast<void**>(&p.create_shader), "glCreateShader"},
        {reinterpret_cast<void**>(&p.shader_source), "glShaderSource"},
        {reinterpret_cast<void**>(&p.compile_shader), "glCompileShader"},
        {reinterpret_cast<void**>(&p.get_shader_iv), "glGetShaderiv"},
        {reinterpret_cast<void**>(&p.delete_shader), "glDeleteShader"},
        {reinterpret_cast<void**>(&p.create_program), "glCreateProgram"},
        {reinterpret_cast<void**>(&p.attach_shader), "glAttachShader"},
        {reinterpret_cast<void**>(&p.link_program), "glLinkProgram"},
        {reinterpret_cast<void**>(&p.get_program_iv), "glGetProgramiv"},
        {reinterpret_cast<void**>(&p.delete_program), "glDeleteProgram"},
        {reinterpret_cast<void**>(&p.use_program), "glUseProgram"},
        {reinterpret_cast<void**>(&p.get_uniform_location), "glGetUniformLocation"},
        {reinterpret_cast<void**>(&p.uniform_1i), "glUniform1i"},
        {reinterpret_cast<void**>(&p.uniform_1f), "glUniform1f"},
        {reinterpret_cast<void**>(&p.uniform_2f), "glUniform2f"},
        {reinterpret_cast<void**>(&p.uniform_3f), "glUniform3f"},
        {reinterpret_cast<void**>(&p.uniform_4f), "glUniform4f"},
    };
    for (const Name& n : names) {
        *n.slot = lookup(n.name);
        if (!*n.slot) return fail(p, "shader_entry_point_unavailable");
    }

    const unsigned vertex = compile(p, GL_VERTEX_SHADER, kVertexSource);
    if (vertex == 0) return fail(p, "vertex_shader_compile_failed");
    const unsigned fragment = compile(p, GL_FRAGMENT_SHADER, kFragmentSource);
    if (fragment == 0) {
        p.delete_shader(vertex);
        return fail(p, "fragment_shader_compile_failed");
    }
    const unsigned program = p.create_program();
    if (program == 0) {
        p.delete_shader(vertex);
        p.delete_shader(fragment);
        return fail(p, "shader_program_allocation_failed");
    }
    p.attach_shader(program, vertex);
    p.attach_shader(program, fragment);
    p.link_program(program);
    // An attached shader is only marked for deletion and goes when the program does. Doing this
    // before the link check means that deleting the program is enough on both outcomes.
    p.delete_shader(vertex);
    p.delete_shader(fragment);
    int linked = 0;
    p.get_program_iv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        p.delete_program(program);
        p.program = 0;
        return fail(p, "shader_program_link_failed");
    }
    // Stored before the last step that can fail, so that a reset can still delete the program if
    // the buffer allocation below gives 0.
    p.program = program;

    int* const locations[14] = {&p.u_norm_inv,       &p.u_eye_pos,          &p.u_orientation, &p.u_projection,
                                &p.u_depth,          &p.u_viewport,         &p.u_logical_inv, &p.u_affine,
                                &p.u_bypass_shading, &p.u_material,         &p.u_texture,     &p.u_primitive_color,
                                &p.u_environment_color, &p.u_alpha_scale};
    // Locations are matched to names by index alone, so this array and kRetainedUniformNames must
    // keep the same order. A name without an active uniform yields -1, which the glUniform calls
    // ignore.
    for (int i = 0; i < 14; ++i) *locations[i] = p.get_uniform_location(program, kRetainedUniformNames[i]);

    buffer_entry_points().gen_buffers(1, &p.retained_buffer);
    if (p.retained_buffer == 0) return fail(p, "retained_buffer_allocation_failed");
    p.ready = true;
    p.reason = nullptr;
    return true;
}

void reset_buffer_entry_points() {
    GlBufferEntryPoints& b = buffer_entry_points();
    // The buffer is deleted only while its owning context is current, since the same number could
    // name another object elsewhere. In other cases the record is just forgotten.
    if (b.stream_buffer != 0 && b.delete_buffers && b.owning_context &&
        current_gl_window_context() == b.owning_context) {
        b.delete_buffers(1, &b.stream_buffer);
    }
    b = GlBufferEntryPoints{};
}

void reset_retained_program() {
    RetainedGeometryProgram& p = retained_geometry_program();
    if (p.owning_context && current_gl_window_context() == p.owning_context) {
        if (p.program != 0 && p.delete_program) p.delete_program(p.program);
        // The delete function is borrowed from the buffer record. If that record was reset first,
        // the pointer is gone and the retained buffer is not deleted.
        const GlBufferEntryPoints& b = buffer_entry_points();
        if (p.retained_buffer != 0 && b.delete_buffers) b.delete_buffers(1, &p.retained_buffer);
    }
    // A fresh record lets the next ensure call start again, in whichever context is then current.
    p = RetainedGeometryProgram{};
}

}  // namespace qova::kelvane::recomp
