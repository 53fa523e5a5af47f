/*
 * Keeps one off-screen colour and depth target, lets a caller redirect drawing into it, and then
 * paints its picture as a flat rectangle in an eye's view. Binding makes the target on first use
 * and hands back the framebuffers that were bound; unbinding restores them, so that drawing lands
 * in the eye's framebuffer instead of the screen's own. The order for a frame is therefore bind,
 * replay, unbind, draw. Everything shares one global record of GL names and entry points, which
 * release empties, so a binding must be undone before release.
 */
#include "render/xr_virtual_screen.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <array>

#include "render/gl_window.h"
#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

// The screen in metres in the recentred space: 2 m wide, 1.5 m tall (the
// frame's 4:3), 2 m ahead of the origin at its height.
constexpr float kHalfWidthMetres = 1.0f;
constexpr float kHalfHeightMetres = 0.75f;
// Used negated as the corners' z, since forward is negative z in this space.
constexpr float kDistanceMetres = 2.0f;

// Entry points looked up at run time through the window's hooks. In the global record they are
// either all set or all null.
struct FramebufferFunctions {
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebuffer_texture_2d = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_framebuffer_status = nullptr;
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers = nullptr;
    PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer = nullptr;
};

// The screen's GL objects, on the window's context until the renderer's
// shutdown releases them.
struct Screen {
    FramebufferFunctions gl;
    GLuint framebuffer = 0;
    GLuint texture = 0;
    GLuint depth = 0;
};
// The one virtual screen of the process's one XR session, on the GL thread.
Screen g_screen;

// Looks up one entry point. A missing hook counts as a missing function, and `error` then receives
// just the function's name.
template <class F>
bool resolve(F& out, const char* name, std::string& error) {
    const GlWindowHooks& hooks = gl_window_hooks();
    out = reinterpret_cast<F>(hooks.get_proc_address ? hooks.get_proc_address(name) : nullptr);
    if (out) return true;
    error = name;
    return false;
}

// The chain stops at the first failure, so `error` names the first function that is missing.
bool resolve_functions(FramebufferFunctions& gl, std::string& error) {
    return resolve(gl.gen_framebuffers, "glGenFramebuffers", error) &&
           resolve(gl.delete_framebuffers, "glDeleteFramebuffers", error) &&
           resolve(gl.bind_framebuffer, "glBindFramebuffer", error) &&
           resolve(gl.framebuffer_texture_2d, "glFramebufferTexture2D", error) &&
           resolve(gl.check_framebuffer_status, "glCheckFramebufferStatus", error) &&
           resolve(gl.gen_renderbuffers, "glGenRenderbuffers", error) &&
           resolve(gl.delete_renderbuffers, "glDeleteRenderbuffers", error) &&
           resolve(gl.bind_renderbuffer, "glBindRenderbuffer", error) &&
           resolve(gl.renderbuffer_storage, "glRenderbufferStorage", error) &&
           resolve(gl.framebuffer_renderbuffer, "glFramebufferRenderbuffer", error);
}

// Makes the texture, the depth buffer and the framebuffer, which is left
// bound; false when it is not complete.
bool make_screen(std::string& error) {
    // Resolved into a local first, so a partial table never reaches the global one; the caller
    // reads a null `bind_framebuffer` as "nothing was bound yet".
    FramebufferFunctions gl;
    if (!resolve_functions(gl, error)) return false;
    g_screen.gl = gl;
    const GLsizei w = GLsizei(kVirtualScreenWidth), h = GLsizei(kVirtualScreenHeight);
    // The texture and renderbuffer bindings are put back below. The framebuffer binding is not,
    // because the caller saves and restores it.
    GLint old_texture = 0, old_renderbuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &old_renderbuffer);
    glGenTextures(1, &g_screen.texture);
    glBindTexture(GL_TEXTURE_2D, g_screen.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // The null pointer allocates storage without filling it; the replay supplies the pixels.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, GLuint(old_texture));
    gl.gen_renderbuffers(1, &g_screen.depth);
    gl.bind_renderbuffer(GL_RENDERBUFFER, g_screen.depth);
    gl.renderbuffer_storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
    gl.bind_renderbuffer(GL_RENDERBUFFER, GLuint(old_renderbuffer));
    gl.gen_framebuffers(1, &g_screen.framebuffer);
    gl.bind_framebuffer(GL_FRAMEBUFFER, g_screen.framebuffer);
    gl.framebuffer_texture_2d(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g_screen.texture, 0);
    gl.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, g_screen.depth);
    if (gl.check_framebuffer_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    error = "Incomplete virtual screen framebuffer";
    return false;
}

}  // namespace

bool bind_virtual_screen(VirtualScreenBinding& previous, std::string& error) {
    // Cleared first, so that after a failure `bound` is false and unbinding does nothing.
    previous = VirtualScreenBinding{};
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    // A nonzero name here means a complete screen, because a failed attempt is released before
    // returning.
    if (g_screen.framebuffer == 0) {
        if (!make_screen(error)) {
            // Null when the lookup failed, in which case no binding has changed. Otherwise the old
            // framebuffers go back before the incomplete one is deleted. Draw and read are
            // restored separately because they may differ.
            if (g_screen.gl.bind_framebuffer) {
                g_screen.gl.bind_framebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
                g_screen.gl.bind_framebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
            }
            release_xr_virtual_screen();
            return false;
        }
    } else {
        // GL_FRAMEBUFFER sets both the draw and the read binding, which is why both were saved.
        g_screen.gl.bind_framebuffer(GL_FRAMEBUFFER, g_screen.framebuffer);
    }
    previous.draw = uint32_t(draw);
    previous.read = uint32_t(read);
    previous.bound = true;
    return true;
}

void unbind_virtual_screen(VirtualScreenBinding& previous) {
    if (!previous.bound) return;
    g_screen.gl.bind_framebuffer(GL_DRAW_FRAMEBUFFER, GLuint(previous.draw));
    g_screen.gl.bind_framebuffer(GL_READ_FRAMEBUFFER, GLuint(previous.read));
    // Makes a second call with the same record harmless.
    previous.bound = false;
}

void draw_virtual_screen(const XrEyeFrame& eye) {
    // Taken before the texture is bound, so the pop at the end also restores the caller's texture
    // binding.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glBindTexture(GL_TEXTURE_2D, g_screen.texture);

    // glClear obeys the scissor box and the depth mask, so both are opened first or parts of the
    // eye image would keep old contents.
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, GLsizei(eye.width), GLsizei(eye.height));
    // The quad is the only thing drawn, so it needs no depth test, and without culling it shows
    // whichever way it winds. Replace mode passes the texture's colours through unchanged.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // The corners are already projected to clip space on the CPU, so both matrices must be
    // identity or they would be transformed twice.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);

    static constexpr float kCorners[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
    glBegin(GL_QUADS);
    for (const auto& corner : kCorners) {
        // For example, corner (1, 1) becomes the point (1.0, 0.75, -2.0) with texture coordinate
        // (1, 1), and corner (-1, -1) gets (0, 0).
        const float point[3] = {kHalfWidthMetres * corner[0], kHalfHeightMetres * corner[1], -kDistanceMetres};
        const std::array<float, 4> clip = project_point_to_eye(point, eye);
        glTexCoord2f((corner[0] + 1.0f) * 0.5f, (corner[1] + 1.0f) * 0.5f);
        // Passing all four components leaves the division by w to GL, which keeps clipping and
        // texture interpolation correct in perspective.
        glVertex4f(clip[0], clip[1], clip[2], clip[3]);
    }
    glEnd();

    // glPushAttrib does not save matrix contents, so each stack is popped by hand; the final pop
    // restores the matrix mode.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

uint32_t xr_virtual_screen_texture() { return g_screen.texture; }

// Also works on a partly made or empty screen, since each name is tested. A nonzero framebuffer or
// depth name implies the entry points were resolved.
void release_xr_virtual_screen() {
    if (g_screen.framebuffer != 0) g_screen.gl.delete_framebuffers(1, &g_screen.framebuffer);
    if (g_screen.depth != 0) g_screen.gl.delete_renderbuffers(1, &g_screen.depth);
    if (g_screen.texture != 0) glDeleteTextures(1, &g_screen.texture);
    // Also drops the entry points, so the next bind resolves them again.
    g_screen = Screen{};
}

}  // namespace qova::kelvane::recomp
