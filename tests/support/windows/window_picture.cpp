/*
 * Takes a picture of a window found by its title, as packed 8-bit red, green and blue. The
 * window's client area is located on the screen, copied into a bitmap in memory and repacked from
 * there. Size and bytes are filled in only after the copy succeeds, so a failure on the way
 * returns the picture as it was constructed.
 */
#include "window_picture.h"

#include <windows.h>

#include <string>

namespace kvtest {
namespace {

std::wstring wide(const std::string& text) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // A failed conversion gives length 0; the one character kept then lets size() - 1 below reach
    // 0, not wrap round.
    std::wstring out(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), length);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

// The window's client area copied from the screen: what the player sees,
// whatever drew it (an OpenGL window's own device context need not hold its
// picture).
WindowPicture capture_window_picture(const std::string& title) {
    WindowPicture picture;
    HWND window = ::FindWindowW(nullptr, wide(title).c_str());
    if (!window) return picture;
    RECT area{};
    if (!::GetClientRect(window, &area)) return picture;
    // The client area's own corner, moved to screen coordinates because the copy reads from the
    // screen.
    POINT origin{0, 0};
    if (!::ClientToScreen(window, &origin)) return picture;
    const int width = static_cast<int>(area.right - area.left), height = static_cast<int>(area.bottom - area.top);
    if (width <= 0 || height <= 0) return picture;

    HDC screen = ::GetDC(nullptr);
    if (!screen) return picture;
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows top first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = memory ? ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        // GDI may hold the copy back in a batch, so it is flushed before the bits are read
        // directly.
        if (::BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY)) {
            ::GdiFlush();
            picture.width = width;
            picture.height = height;
            picture.rgb.resize(std::size_t(width) * std::size_t(height) * 3);
            const auto* pixels = static_cast<const uint8_t*>(bits);  // blue, green, red, unused
            // At four bytes a pixel the rows have no padding, so one index runs through them all.
            // Pixel 2 is read from bytes 8 to 10 and written to 6 to 8, red coming from byte 10.
            for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
                picture.rgb[i * 3 + 0] = pixels[i * 4 + 2];
                picture.rgb[i * 3 + 1] = pixels[i * 4 + 1];
                picture.rgb[i * 3 + 2] = pixels[i * 4 + 0];
            }
        }
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
    }
    if (memory) ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return picture;
}

}  // namespace kvtest
