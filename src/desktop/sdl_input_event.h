#pragma once
// One SDL event as the input rules read it. Events the rules do not react to
// (window moves, text input, joystick events without a controller mapping...)
// come out as Kind::Other.
#include <SDL2/SDL.h>

#include "input/renderer_input.h"

namespace qova::kelvane::recomp {

InputEvent translate_sdl_event(const SDL_Event& event);

}  // namespace qova::kelvane::recomp
