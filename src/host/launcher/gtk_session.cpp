#include "host/launcher/gtk_session.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace qova::kelvane {

namespace {
bool has_display_variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
}  // namespace

bool ensure_gtk_session() {
    static int state = -1;  // -1 not tried, 0 unavailable, 1 running
    if (state >= 0) return state == 1;
    if (!has_display_variable("DISPLAY") && !has_display_variable("WAYLAND_DISPLAY")) return false;
    gtk_disable_setlocale();
    state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return state == 1;
}

}  // namespace qova::kelvane
