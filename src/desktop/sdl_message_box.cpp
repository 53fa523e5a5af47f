#include "desktop/sdl_message_box.h"

#include "desktop/sdl_entry_points.h"
#include "platform/dynamic_library.h"

namespace qova::kelvane::recomp {

bool show_sdl_error_box(const std::string& caption, const std::string& message) {
    std::string error;
    if (!load_sdl2(error)) return false;
    // Not one of the window's entry points: looked up from the same library
    // only when a box is needed.
    auto* show = reinterpret_cast<decltype(&::SDL_ShowSimpleMessageBox)>(
        platform::find_library_symbol(sdl().module, "SDL_ShowSimpleMessageBox"));
    if (!show) return false;
    return show(SDL_MESSAGEBOX_ERROR, caption.c_str(), message.c_str(), nullptr) == 0;
}

}  // namespace qova::kelvane::recomp
