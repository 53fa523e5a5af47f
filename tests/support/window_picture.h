#pragma once
// What a top-level window shows on the test's display, found by its title:
// the window system's own copy of it (on X11 the X server's, on Windows the
// screen's), not the program's back buffer. Link kv_test_window_picture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvtest {

// 8-bit red, green and blue per pixel of the window's drawing area, rows top
// first.
struct WindowPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3]; }
};

// The window titled `title`; empty (0 x 0) when there is no display or no
// such window.
WindowPicture capture_window_picture(const std::string& title);

}  // namespace kvtest
