/*
 * Drives an X server as a second client, over one shared connection and one spare window that is
 * created on demand. x_open has to succeed before keys, focus or close requests are sent, since
 * these use the connection without checking it. They end in XSync, so the server has processed the
 * request when they return.
 */
#include "x_input_helpers.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace qova::kelvane::recomp::testing {
namespace {
Display* g_display = nullptr;
Window g_other = 0;
}  // namespace

bool x_open() {
    if (!g_display) g_display = XOpenDisplay(nullptr);
    return g_display != nullptr;
}

void x_close() {
    if (!g_display) return;
    // The window goes before the connection it was made on, and both globals are cleared so that
    // x_open can start afresh.
    if (g_other) XDestroyWindow(g_display, g_other);
    g_other = 0;
    XCloseDisplay(g_display);
    g_display = nullptr;
}

bool x_has_xtest() {
    int event = 0, error = 0, major = 0, minor = 0;
    return g_display && XTestQueryExtension(g_display, &event, &error, &major, &minor);
}

void x_key(unsigned long keysym, bool down) {
    const KeyCode code = XKeysymToKeycode(g_display, static_cast<KeySym>(keysym));
    XTestFakeKeyEvent(g_display, code, down ? True : False, CurrentTime);
    XSync(g_display, False);
}

void x_focus_elsewhere() {
    if (!g_other) {
        g_other = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, 64, 64, 0, 0, 0);
        // X refuses the focus to a window that is not viewable, so mapping comes first.
        XMapRaised(g_display, g_other);
        XSync(g_display, False);
    }
    XSetInputFocus(g_display, g_other, RevertToPointerRoot, CurrentTime);
    XSync(g_display, False);
}

void x_request_close(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(window);
    e.xclient.message_type = XInternAtom(g_display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(g_display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(g_display, static_cast<Window>(window), False, NoEventMask, &e);
    XSync(g_display, False);
}

}  // namespace qova::kelvane::recomp::testing
