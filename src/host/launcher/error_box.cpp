#include "host/launcher/error_box.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "host/launcher/box_quit_watch.h"
#include "host/launcher/error_box_view.h"
#include "platform/process_identity.h"
#include "platform/quit_signals.h"

namespace qova::kelvane {

namespace {
// The presenter show_error_box uses, reached from any thread that raises a box (no object goes there).
std::mutex presenter_mutex;
ErrorBoxPresenter& presenter() {
    static ErrorBoxPresenter instance;
    return instance;
}

void write_console_line(const std::string& message) {
    std::string line = error_box_console_line(message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

void set_error_box_presenter(ErrorBoxPresenter replacement) {
    std::lock_guard lock(presenter_mutex);
    presenter() = std::move(replacement);
}

ErrorBoxPresenter error_box_presenter() {
    std::lock_guard lock(presenter_mutex);
    return presenter();
}

std::string error_box_console_line(const std::string& message) {
    return std::string(kErrorBoxCaption) + ": " + message + "\n";
}

void show_error_box(const std::string& message) {
    // After a quit request no box may keep the program from ending; the
    // message is not lost for that.
    if (platform::quit_signal_received()) {
        write_console_line(message);
        return;
    }
    ErrorBoxPresenter current;
    {
        std::lock_guard lock(presenter_mutex);
        current = presenter();
    }
    if (current) {
        bool shown = false;
        BoxQuitWatch watch(platform::current_thread_id());
        try {
            shown = current(kErrorBoxCaption, message);
        } catch (...) {
            // A failing presenter must not hide the message: fall through.
        }
        if (watch.finish()) {
            write_console_line(message);
            return;
        }
        if (shown) return;
    }
    if (show_toolkit_box(message) == BoxOutcome::Closed) return;
    write_console_line(message);
}

}  // namespace qova::kelvane
