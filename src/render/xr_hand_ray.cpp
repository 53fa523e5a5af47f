/*
 * Projects two points of the right hand's aim ray into one eye on the CPU, then draws the line
 * between them with fixed-function OpenGL. Both ends must pass the clip test before any GL state
 * changes, so an early return leaves nothing to restore. Attributes and matrices are saved
 * separately around the draw.
 */
#include "render/xr_hand_ray.h"

#include <GL/gl.h>

#include <array>
#include <cmath>

#include "render/xr_hand_ray_switch.h"
#include "weapons/xr_pose_math.h"

namespace qova::kelvane::recomp {
namespace {

constexpr float kRayStartMetres = 0.08f;
constexpr float kRayEndMetres = 3.0f;
constexpr float kMinimumClipW = 0.02f;

bool in_front(const std::array<float, 4>& clip) { return std::isfinite(clip[3]) && clip[3] >= kMinimumClipW; }

}  // namespace

void draw_hand_ray(const XrEyeFrame& eye, const XrInputSnapshot& input) {
    if (!hand_ray_enabled() || !input.input_active) return;
    float origin[3], direction[3];
    if (!aim_ray_from_hand(input.right, origin, direction)) return;
    float a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = origin[i] + kRayStartMetres * direction[i];
        b[i] = origin[i] + kRayEndMetres * direction[i];
    }
    const std::array<float, 4> ca = project_point_to_eye(a, eye);
    const std::array<float, 4> cb = project_point_to_eye(b, eye);
    if (!in_front(ca) || !in_front(cb)) return;

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The clip coordinates are the whole eye's, whatever viewport the
    // replayed frame ended with.
    glViewport(0, 0, GLsizei(eye.width), GLsizei(eye.height));
    // Identity matrices let the already projected vertices pass through unchanged. The attribute
    // stack does not hold matrices, so each one needs its own push and pop.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glLineWidth(kHandRayWidthPixels);
    glColor4f(kHandRayColour[0], kHandRayColour[1], kHandRayColour[2], kHandRayColour[3]);
    glBegin(GL_LINES);
    // The perspective division is done here, which is why w near zero was refused above.
    glVertex3f(ca[0] / ca[3], ca[1] / ca[3], ca[2] / ca[3]);
    glVertex3f(cb[0] / cb[3], cb[1] / cb[3], cb[2] / cb[3]);
    glEnd();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
}

}  // namespace qova::kelvane::recomp
