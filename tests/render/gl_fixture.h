#pragma once
// A small SDL window with a legacy GL context (Mesa under Xvfb) and pixel
// read-back from the back buffer.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "render/gl_window.h"
#include "render/texture_cache.h"

namespace rendertest {

class GlWindowTest : public ::testing::Test {
protected:
    static SDL_Window* window_;
    static SDL_GLContext context_;
    static int width_, height_;

    // One window and context for the whole binary, made by the first suite
    // and kept until the process ends.
    static void SetUpTestSuite() {
        if (window_) {
            SDL_GL_MakeCurrent(window_, context_);
            return;
        }
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window_ = SDL_CreateWindow("render test", 0, 0, 160, 90, SDL_WINDOW_OPENGL);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        context_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(context_, nullptr) << SDL_GetError();
        ASSERT_EQ(SDL_GL_MakeCurrent(window_, context_), 0) << SDL_GetError();
        SDL_GL_GetDrawableSize(window_, &width_, &height_);
        qova::kelvane::recomp::GlWindowHooks hooks;
        hooks.drawable_size = [](void* win, int* dw, int* dh) {
            SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(win), dw, dh);
        };
        hooks.swap_window = [](void* win) { SDL_GL_SwapWindow(static_cast<SDL_Window*>(win)); };
        hooks.get_proc_address = [](const char* name) { return SDL_GL_GetProcAddress(name); };
        hooks.current_context = [] { return static_cast<void*>(SDL_GL_GetCurrentContext()); };
        qova::kelvane::recomp::set_gl_window_hooks(hooks);
    }
    static void TearDownTestSuite() { qova::kelvane::recomp::process_texture_cache().clear(); }
    void SetUp() override {
        qova::kelvane::recomp::presenter_state() = {};
        qova::kelvane::recomp::triangle_path_counters() = {};
    }

    // Colour at (x, y) with y counted from the top of the window.
    static std::array<uint8_t, 4> pixel(int x, int y) {
        std::array<uint8_t, 4> p{};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, height_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }
    static bool is_rgb(const std::array<uint8_t, 4>& p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
    }
};

inline SDL_Window* GlWindowTest::window_ = nullptr;
inline SDL_GLContext GlWindowTest::context_ = nullptr;
inline int GlWindowTest::width_ = 0;
inline int GlWindowTest::height_ = 0;

}  // namespace rendertest
