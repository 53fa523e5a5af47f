// A depth-clearing rectangle in a VR eye pass clears the eye's image, not the
// part of it that the desktop window's size would cover.
#include <GL/gl.h>
#include <GL/glext.h>

#include <memory>
#include <vector>

#include "gl_fixture.h"
#include "render/gl_backend.h"

namespace {

using qova::N64RawFast3DDrawState;
using qova::rgba_bytes;
using namespace qova::kelvane::recomp;

// The eye is larger both ways than the 960 by 720 that the window hook reports, so a clear sized
// by the window leaves a strip of the eye untouched at the right and at the top.
constexpr int kEyeWidth = 1440;
constexpr int kEyeHeight = 1600;

template <class F>
F proc(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

class EyePassDepthClear : public rendertest::GlWindowTest {
protected:
    void SetUp() override {
        GlWindowTest::SetUp();
        // The hooks are shared beyond this test, so the originals are kept for TearDown and the
        // changed copy replaces only the drawable size.
        saved_ = gl_window_hooks();
        GlWindowHooks hooks = saved_;
        hooks.drawable_size = [](void*, int* w, int* h) {
            *w = 960;
            *h = 720;
        };
        set_gl_window_hooks(hooks);
        proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &fbo_);
        proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, fbo_);
        proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers")(2, buffers_);
        auto bind = proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
        auto storage = proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
        auto attach = proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
        bind(GL_RENDERBUFFER, buffers_[0]);
        storage(GL_RENDERBUFFER, GL_RGBA8, kEyeWidth, kEyeHeight);
        attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers_[0]);
        bind(GL_RENDERBUFFER, buffers_[1]);
        storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kEyeWidth, kEyeHeight);
        attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers_[1]);
        ASSERT_EQ(proc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus")(GL_FRAMEBUFFER),
                  GLenum(GL_FRAMEBUFFER_COMPLETE));
    }
    void TearDown() override {
        // Drops the eye pointer, which refers to a local of the test body that has already gone.
        presenter_state() = {};
        proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
        proc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(1, &fbo_);
        proc<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers")(2, buffers_);
        set_gl_window_hooks(saved_);
    }
    static float depth_at(int x, int y) {
        // Depth reads back between 0 and 1, so a read that fails shows as -1 and cannot pass for a
        // cleared pixel.
        float d = -1;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    }
    GlWindowHooks saved_;
    GLuint fbo_ = 0;
    GLuint buffers_[2] = {};
};

TEST_F(EyePassDepthClear, AFullFrameDepthClearCoversTheWholeEye) {
    struct Case {
        bool non_gameplay;
        bool widescreen;
    };
    const std::vector<Case> cases = {{false, true}, {false, false}, {true, true}, {true, false}};
    const EyeTarget eye{kEyeWidth, kEyeHeight};
    auto snapshot = std::make_shared<int>(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "non-gameplay " << c.non_gameplay << " widescreen " << c.widescreen);
        // Starts each case from default presenter state, so that nothing set for the previous one
        // carries over.
        presenter_state() = {};
        presenter_state().widescreen = c.widescreen;
        presenter_state().eye = &eye;
        presenter_state().eye_pass_non_gameplay = c.non_gameplay;
        std::string e;
        OpenGlFast3DBackend b(window_, 1, snapshot, {});
        ASSERT_TRUE(b.begin_frame(320, 240, e));
        ASSERT_TRUE(b.set_color_image(0x80100000u, 320, e));
        // On the N64 these are the cached and uncached addresses of the same memory, so the colour
        // image is also the depth image and a fill into it writes depth.
        ASSERT_TRUE(b.set_depth_image(0xA0100000u, e));
        // The world's depth everywhere in the eye.
        glDisable(GL_SCISSOR_TEST);
        // glClear obeys both the scissor and the depth mask, so both are opened first. A pixel the
        // rectangle fails to reach then still holds 0.25.
        glDepthMask(GL_TRUE);
        glClearDepth(0.25);
        glClear(GL_DEPTH_BUFFER_BIT);
        N64RawFast3DDrawState fill;
        fill.other_mode = 3ull << 52;
        fill.fill_color = rgba_bytes(255, 255, 247, 0);
        ASSERT_TRUE(b.draw_rectangle(0, 0, 320, 240, 0, 0, 0, 0, fill, e));
        // The rectangle has to be taken as a depth clear and not counted as a colour fill.
        EXPECT_EQ(b.fill_rectangles(), 0u);
        // (959, 719) is the last pixel inside the window's size. (1000, 100) is outside it in x
        // alone, (100, 1000) in y alone, (1200, 1500) in both, and (1439, 1599) is the eye's last
        // pixel.
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                 {0, 0}, {959, 719}, {1000, 100}, {100, 1000}, {1439, 1599}, {1200, 1500}}) {
            EXPECT_FLOAT_EQ(depth_at(x, y), 1.0f) << x << ", " << y;
        }
        ASSERT_TRUE(b.end_frame(e));
    }
}

}  // namespace
