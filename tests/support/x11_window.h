#pragma once
// Finding a top-level window by its title on the test's X server and asking
// it to close the way a window manager's close button does (a
// WM_DELETE_WINDOW message). Link the test with X11.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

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
