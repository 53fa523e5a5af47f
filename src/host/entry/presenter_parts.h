#pragma once
// What the windowed presenter is built with: the desktop renderer it drives,
// the live-frame channel's object name and where it reads the current
// display-list task's address. The host port (host_port.h) holds one for the
// run, built by the program entry; the presenter's constructor takes it.
// Tests build presenters on a fake renderer, a channel name of their own and
// a scripted task source.
#include <cstdint>
#include <string>

namespace qova::kelvane {

// What the presenter needs of the desktop renderer.
struct DesktopRendererPort {
    bool (*initialize)(std::string& error, bool start_xr);
    uint32_t (*presentation_mode)();
    std::string (*status_text)();
    bool (*independent_presentation)();
    bool (*poll_events)();
    bool (*present_latest)(std::string& error);
    void (*stop)();
    void (*show_error_box)(const std::string& text);
};
// The entry points of the program's desktop renderer, which the running
// console's port tables hold (desktop_renderer.h).
DesktopRendererPort desktop_renderer_port();

// The current display-list task's guest address, as the Gfx Thread knows it
// (the console's, console_events.h).
uint32_t gfx_thread_display_list_task();

struct PresenterParts {
    DesktopRendererPort renderer = desktop_renderer_port();
    // The live-frame channel's object name (empty: the per-user name).
    std::string live_frame_name;
    uint32_t (*task_source)() = gfx_thread_display_list_task;
};

}  // namespace qova::kelvane
