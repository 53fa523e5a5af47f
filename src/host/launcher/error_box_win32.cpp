// The Win32 form of the toolkit's error box: the system's message box, owned
// by no window.
#include <windows.h>

#include <mutex>
#include <string>

#include "host/launcher/error_box.h"
#include "host/launcher/error_box_view.h"
#include "host/launcher/launch_options.h"
#include "platform/quit_signals.h"

namespace qova::kelvane {

namespace {
// One box at a time, whichever thread raises it (the setup window's before
// the run, a run thread whose presenter could not show its box).
std::mutex box_mutex;

// The box's caption, and whether the quit signal closed it, for the timer of
// the box on this thread: a thread timer carries no data of its own.
thread_local const wchar_t* t_box_caption = nullptr;
// See t_box_caption.
thread_local bool t_quit_seen = false;

BOOL CALLBACK close_if_box(HWND window, LPARAM) {
    wchar_t class_name[16] = L"";
    wchar_t caption[64] = L"";
    GetClassNameW(window, class_name, 16);
    GetWindowTextW(window, caption, 64);
    if (std::wstring(class_name) == L"#32770" && t_box_caption && std::wstring(caption) == t_box_caption) {
        EndDialog(window, IDOK);
        t_quit_seen = true;
    }
    return TRUE;
}

// Runs inside the box's own message loop, on its thread.
void CALLBACK look_for_quit(HWND, UINT, UINT_PTR, DWORD) {
    if (t_quit_seen || !platform::quit_signal_received()) return;
    EnumThreadWindows(GetCurrentThreadId(), close_if_box, 0);
}

std::wstring wide(const std::string& utf8) {
    std::u16string text = utf8_to_wide(utf8);
    return std::wstring(text.begin(), text.end());
}
}  // namespace

bool error_box_display_available() { return true; }

BoxOutcome show_toolkit_box(const std::string& message) {
    std::lock_guard lock(box_mutex);
    const std::wstring caption = wide(kErrorBoxCaption);
    t_box_caption = caption.c_str();
    t_quit_seen = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, look_for_quit);
    const int pressed = MessageBoxW(nullptr, wide(message).c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    if (timer) KillTimer(nullptr, timer);
    t_box_caption = nullptr;
    if (t_quit_seen) return BoxOutcome::QuitRequested;
    return pressed == 0 ? BoxOutcome::Unavailable : BoxOutcome::Closed;
}

}  // namespace qova::kelvane
