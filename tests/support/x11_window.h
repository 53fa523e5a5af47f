#pragma once
// Finding a top-level window by its title on the test's X server, reading
// what it shows, and asking it to close the way a window manager's close
// button does (a WM_DELETE_WINDOW message). Link the test with X11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace x11_test {

// The title as UTF-8, read from _NET_WM_NAME or WM_NAME.
inline std::string window_title(Display* display, Window window) {
    std::string title;
    XTextProperty property{};
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    if (!XGetTextProperty(display, window, &property, net_name) || !property.value) {
        if (!XGetWMName(display, window, &property) || !property.value) return title;
    }
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) == Success && count > 0 && list) {
        title = list[0];
        XFreeStringList(list);
    } else {
        title.assign(reinterpret_cast<const char*>(property.value), property.nitems);
    }
    XFree(property.value);
    return title;
}

// The first child of the root window with `title`, or 0.
inline Window find_window(Display* display, const std::string& title) {
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (window_title(display, children[i]) == title) found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// What a window shows: 8-bit red, green and blue per pixel, rows top first.
struct WindowPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3]; }
};

// The window titled `title` as the X server holds it; empty (0 x 0) when
// there is no display or no such window.
inline WindowPicture capture_window(const std::string& title) {
    WindowPicture picture;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return picture;
    const Window window = find_window(display, title);
    XWindowAttributes attributes{};
    if (window && XGetWindowAttributes(display, window, &attributes) && attributes.width > 0 &&
        attributes.height > 0) {
        XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                  AllPlanes, ZPixmap);
        if (image) {
            // The channel of `pixel` under `mask`, as 8 bits.
            auto channel = [](unsigned long pixel, unsigned long mask) {
                if (mask == 0) return uint8_t(0);
                int shift = 0;
                while (!((mask >> shift) & 1)) ++shift;
                const unsigned long top = mask >> shift;
                return uint8_t(((pixel & mask) >> shift) * 255 / top);
            };
            picture.width = attributes.width;
            picture.height = attributes.height;
            picture.rgb.resize(std::size_t(picture.width) * std::size_t(picture.height) * 3);
            for (int y = 0; y < picture.height; ++y) {
                for (int x = 0; x < picture.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    uint8_t* out = &picture.rgb[(std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 3];
                    out[0] = channel(pixel, image->red_mask);
                    out[1] = channel(pixel, image->green_mask);
                    out[2] = channel(pixel, image->blue_mask);
                }
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return picture;
}

// Sends WM_DELETE_WINDOW to the window titled `title`; false when there is no
// display or no such window.
inline bool request_window_close(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window window = find_window(display, title);
    if (window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

}  // namespace x11_test
