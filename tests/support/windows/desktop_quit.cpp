/*
 * Posts WM_CLOSE to each visible top-level window of this process and returns without waiting for
 * them to close.
 */
#include "desktop_quit.h"

#include <windows.h>

namespace kvtest {
namespace {

BOOL CALLBACK close_if_ours(HWND window, LPARAM) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window)) ::PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

void ask_this_program_to_quit() { ::EnumWindows(&close_if_ours, 0); }

}  // namespace kvtest
