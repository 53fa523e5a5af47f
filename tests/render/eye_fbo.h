/*
 * Makes an offscreen framebuffer of a chosen size, binds it on construction and reads its colour
 * back as bytes that share_within can compare. The completeness check and the read-back act on
 * whatever framebuffer is bound at that moment, so both need the constructor's binding still in
 * place. GL entry points are looked up at each use, so a current context is needed from
 * construction through destruction.
 */
#pragma once
// An eye-sized framebuffer (RGBA8 colour, 24-bit depth) bound for drawing,
// as an OpenXR swapchain image stands for a VR eye, and its read-back.
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

namespace rendertest {

template <class F>
F gl_proc(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

class EyeFbo {
public:
    EyeFbo(int width, int height) : width_(width), height_(height) {
        gl_proc<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &fbo_);
        gl_proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, fbo_);
        gl_proc<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers")(2, buffers_);
        auto bind = gl_proc<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
        auto storage = gl_proc<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
        auto attach = gl_proc<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
        bind(GL_RENDERBUFFER, buffers_[0]);
        storage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers_[0]);
        bind(GL_RENDERBUFFER, buffers_[1]);
        storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers_[1]);
    }
    // Calls GL, so it has to run before the context goes. Framebuffer 0 is bound again for
    // whatever draws next.
    ~EyeFbo() {
        gl_proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
        gl_proc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(1, &fbo_);
        gl_proc<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers")(2, buffers_);
    }
    // A copy would delete the same GL names a second time.
    EyeFbo(const EyeFbo&) = delete;
    EyeFbo& operator=(const EyeFbo&) = delete;

    bool complete() const {
        return gl_proc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus")(GL_FRAMEBUFFER) ==
               GL_FRAMEBUFFER_COMPLETE;
    }
    // RGBA rows from the bottom, as GL reads them.
    std::vector<uint8_t> read() const {
        std::vector<uint8_t> out(size_t(width_) * size_t(height_) * 4);
        // Keeps rows tightly packed: an alignment of 8 left by other code would pad rows of odd
        // width past the end of the vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    GLuint fbo_ = 0;
    GLuint buffers_[2] = {};
};

// The share of pixels whose red, green and blue each lie within `levels`.
inline double share_within(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int levels) {
    // Images of different sizes share nothing, and an empty pair would divide by zero below.
    if (a.size() != b.size() || a.empty()) return 0.0;
    size_t close = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        bool ok = true;
        // Stops before alpha. With levels 2, 10 against 12 passes and 10 against 13 fails.
        for (int k = 0; k < 3; ++k) ok = ok && std::abs(int(a[i + k]) - int(b[i + k])) <= levels;
        close += ok;
    }
    return double(close) / double(a.size() / 4);
}

}  // namespace rendertest
