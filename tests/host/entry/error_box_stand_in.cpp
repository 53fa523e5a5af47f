// The Windows build has no error box view yet, though the presenter's default
// port still names it. These tests give the presenter a port of their own and
// never reach it; the stand-in says what a box that cannot be shown does: the
// message goes to standard error.
#include <cstdio>
#include <string>

#include "host/launcher/error_box.h"

namespace qova::kelvane {

void show_error_box(const std::string& message) { std::fprintf(stderr, "Kelvane Recompiled: %s\n", message.c_str()); }

}  // namespace qova::kelvane
