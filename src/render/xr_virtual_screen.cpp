#include "render/xr_virtual_screen.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <vector>

#include "render/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

// The screen in metres in the recentred space: 2 m wide, 1.5 m tall (the
// frame's 4:3), 2 m ahead of the origin at its height.
constexpr float kHalfWidthMetres = 1.0f;
constexpr float kHalfHeightMetres = 0.75f;
constexpr float kDistanceMetres = 2.0f;

// The copy texture: made by the first copy (glCopyTexImage2D), refreshed in
// place afterwards. Lives on the window's context until the renderer's
// shutdown releases it.
struct CopyTexture {
    GLuint name = 0;
    bool allocated = false;
};
CopyTexture g_copy;

// The parts of the texture that lie outside an eye image smaller than the
// virtual screen would keep whatever GL left there; they are made black.
void blacken_outside(GLsizei copied_width, GLsizei copied_height) {
    const GLsizei w = GLsizei(kVirtualScreenWidth), h = GLsizei(kVirtualScreenHeight);
    if (copied_width >= w && copied_height >= h) return;
    static const std::vector<unsigned char> black(size_t(w) * size_t(h) * 4, 0);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    if (copied_width < w) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, copied_width, 0, w - copied_width, h, GL_RGBA, GL_UNSIGNED_BYTE,
                        black.data());
    }
    if (copied_height < h && copied_width > 0) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, copied_height, copied_width, h - copied_height, GL_RGBA,
                        GL_UNSIGNED_BYTE, black.data());
    }
    glPopClientAttrib();
}

void copy_lower_left(const XrEyeFrame& eye) {
    if (g_copy.name == 0) glGenTextures(1, &g_copy.name);
    glBindTexture(GL_TEXTURE_2D, g_copy.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const GLsizei held_width = GLsizei(std::min(eye.width, kVirtualScreenWidth));
    const GLsizei held_height = GLsizei(std::min(eye.height, kVirtualScreenHeight));
    if (!g_copy.allocated) {
        const GLsizei w = GLsizei(kVirtualScreenWidth), h = GLsizei(kVirtualScreenHeight);
        glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, w, h, 0);
        g_copy.allocated = true;
    } else if (held_width > 0 && held_height > 0) {
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, held_width, held_height);
    }
    blacken_outside(held_width, held_height);
}

}  // namespace

void draw_virtual_screen(const XrEyeFrame& eye) {
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    copy_lower_left(eye);

    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, GLsizei(eye.width), GLsizei(eye.height));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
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
        const float point[3] = {kHalfWidthMetres * corner[0], kHalfHeightMetres * corner[1], -kDistanceMetres};
        const std::array<float, 4> clip = project_point_to_eye(point, eye);
        glTexCoord2f((corner[0] + 1.0f) * 0.5f, (corner[1] + 1.0f) * 0.5f);
        glVertex4f(clip[0], clip[1], clip[2], clip[3]);
    }
    glEnd();

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

uint32_t xr_eye_copy_texture() { return g_copy.name; }

void release_xr_eye_copy_texture() {
    if (g_copy.name != 0) glDeleteTextures(1, &g_copy.name);
    g_copy = CopyTexture{};
}

}  // namespace qova::kelvane::recomp
