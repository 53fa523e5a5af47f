// kv-close-window <title>: asks the top-level window with that title to close,
// as a window manager's close button does. Exits with 0 when the window was
// found and asked, 1 when there is no such window or no display, 2 on bad use.
#include <cstdio>

#include "x11_window.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv-close-window <window title>\n");
        return 2;
    }
    return x11_test::request_window_close(argv[1]) ? 0 : 1;
}
