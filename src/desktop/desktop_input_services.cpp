#include "desktop/desktop_input_services.h"

#include "render/xr_session.h"

namespace qova::kelvane::recomp {

// F12 sets the same flag as the right thumbstick click; the VR frame loop takes it.
void request_xr_recentre() { request_xr_recentre_flag(); }
bool take_xr_recentre_request() { return take_xr_recentre_flag(); }

}  // namespace qova::kelvane::recomp
