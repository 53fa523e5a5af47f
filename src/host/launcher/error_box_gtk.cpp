// The GTK form of the toolkit's error box.
#include <gtk/gtk.h>

#include <mutex>

#include "host/launcher/error_box.h"
#include "host/launcher/error_box_view.h"
#include "host/launcher/gtk_session.h"
#include "host/launcher/launch_options.h"
#include "platform/quit_signals.h"

namespace qova::kelvane {

namespace {
// The toolkit is used by one thread at a time: the setup window's before the
// run, and whichever thread raises a box that the run's presenter could not
// show.
std::mutex toolkit_mutex;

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
}  // namespace

bool error_box_display_available() { return ensure_gtk_session(); }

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

}  // namespace qova::kelvane
