/*
 * Starts GTK on demand and remembers the result in a function-local state that later calls return
 * unchanged.
 */
#include "host/launcher/gtk_session.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "runtime/launch/launch_environment.h"

namespace qova::kelvane {

namespace {
bool names_a_display(const ::recomp::LaunchValue& value) { return value && !value->empty(); }
}  // namespace

bool ensure_gtk_session() {
    static int state = -1;  // -1 not tried, 0 unavailable, 1 running
    if (state >= 0) return state == 1;
    const ::recomp::LaunchEnvironment& launch = ::recomp::launch_environment();
    // Returns with state still -1, so a later call looks for a display again; a failed
    // gtk_init_check is final.
    if (!names_a_display(launch.display) && !names_a_display(launch.wayland_display)) return false;
    gtk_disable_setlocale();
    state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return state == 1;
}

}  // namespace qova::kelvane
