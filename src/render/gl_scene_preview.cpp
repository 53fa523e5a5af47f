// The OpenGL backend's preview of a normalized scene: flat-shaded triangles
// in fixed-function GL, no textures, then a swap. No road of this program
// hands the backend a scene; a viewer of the live route would.
#include <GL/gl.h>

#include "graphics/normalized_scene.h"
#include "render/gl_backend.h"

namespace qova::kelvane::recomp {

namespace {

// Screen-space vertices carry console screen coordinates (640 x 480, y
// down); the others their model coordinates at a fixed scale.
void emit_vertex(const NormalizedSceneVertex& v) {
    glColor4f(v.color[0], v.color[1], v.color[2], v.color[3]);
    if (v.screen_xy_override) {
        const float x = float(int16_t(v.screen_x)), y = float(int16_t(v.screen_y));
        glVertex3f(x / 640.0f - 1.0f, 1.0f - y / 480.0f, 0.0f);
    } else {
        glVertex3f(v.position[0] / 160.0f, v.position[1] / 120.0f, v.position[2] * (1.0f / 65536.0f));
    }
}

}  // namespace

bool OpenGlFast3DBackend::submit_scene(const GraphicsTaskRequest&, const NormalizedScene& scene, std::string&) {
    flush_triangles();
    // The whole window, whatever the raw frames left set.
    apply_window_viewport(true);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    for (const NormalizedSceneDraw& d : scene.draws) {
        if (d.force_blend) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        } else {
            glDisable(GL_BLEND);
        }
        const size_t count = d.vertices.size();
        glBegin(GL_TRIANGLES);
        // A triangle with an index past the vertices is left out whole, so
        // the triangles after it keep their corners.
        for (size_t i = 0; i + 3 <= d.indices.size(); i += 3) {
            const uint32_t a = d.indices[i], b = d.indices[i + 1], c = d.indices[i + 2];
            if (a >= count || b >= count || c >= count) continue;
            emit_vertex(d.vertices[a]);
            emit_vertex(d.vertices[b]);
            emit_vertex(d.vertices[c]);
        }
        glEnd();
    }
    glDisable(GL_BLEND);
    if (gl_window_hooks().swap_window && window_) gl_window_hooks().swap_window(window_);
    return true;
}

}  // namespace qova::kelvane::recomp
