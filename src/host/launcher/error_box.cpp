#include "host/launcher/error_box.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>

#include "host/launcher/gtk_session.h"
#include "host/launcher/launch_options.h"

namespace qova::kelvane {

namespace {
std::mutex presenter_mutex;
ErrorBoxPresenter& presenter() {
    static ErrorBoxPresenter instance;
    return instance;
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
    ErrorBoxPresenter current;
    {
        std::lock_guard lock(presenter_mutex);
        current = presenter();
    }
    try {
        if (current && current(kErrorBoxCaption, message)) return;
    } catch (...) {
        // A failing presenter must not hide the message: fall through.
    }
    if (ensure_gtk_session()) {
        std::string text = sanitize_utf8(message);
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                                   "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), kErrorBoxCaption);
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        while (gtk_events_pending()) gtk_main_iteration();
        return;
    }
    std::string line = error_box_console_line(message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qova::kelvane
