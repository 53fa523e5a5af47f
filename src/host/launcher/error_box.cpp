#include "host/launcher/error_box.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>

#include "host/launcher/box_quit_watch.h"
#include "host/launcher/gtk_session.h"
#include "host/launcher/launch_options.h"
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

// The toolkit is used by one thread at a time: the setup window's before the
// run, and whichever thread raises a box that the run's presenter could not
// show.
std::mutex toolkit_mutex;

enum class BoxOutcome { Closed, Unavailable, QuitRequested };

struct ToolkitBox {
    GtkWidget* dialog = nullptr;
    bool quit_seen = false;
};

gboolean close_box_on_quit(gpointer data) {
    auto* box = static_cast<ToolkitBox*>(data);
    if (!platform::quit_signal_received()) return G_SOURCE_CONTINUE;
    box->quit_seen = true;
    gtk_dialog_response(GTK_DIALOG(box->dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

BoxOutcome show_toolkit_box(const std::string& message) {
    std::lock_guard lock(toolkit_mutex);
    if (!ensure_gtk_session()) return BoxOutcome::Unavailable;
    std::string text = sanitize_utf8(message);
    ToolkitBox box;
    box.dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                        text.c_str());
    gtk_window_set_title(GTK_WINDOW(box.dialog), kErrorBoxCaption);
    gtk_window_set_position(GTK_WINDOW(box.dialog), GTK_WIN_POS_CENTER);
    // The box's own loop looks for the quit signal, so that a box never holds
    // the player's quit back.
    const guint watch = g_timeout_add(10, close_box_on_quit, &box);
    gtk_dialog_run(GTK_DIALOG(box.dialog));
    if (!box.quit_seen) g_source_remove(watch);
    gtk_widget_destroy(box.dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return box.quit_seen ? BoxOutcome::QuitRequested : BoxOutcome::Closed;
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
