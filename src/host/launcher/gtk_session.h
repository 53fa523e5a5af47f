#pragma once
// The one GTK start of the process, shared by the setup window and the error
// boxes. One thread at a time: the setup window's before the run, and the
// error box's (which holds its own lock) after that.

namespace qova::kelvane {

// True when a display exists (DISPLAY or WAYLAND_DISPLAY) and GTK started on
// it. GTK is started at most once, with its locale setting disabled so that
// number parsing elsewhere never sees a decimal comma; without a display GTK
// is not touched at all.
bool ensure_gtk_session();

}  // namespace qova::kelvane
