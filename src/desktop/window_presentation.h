#pragma once
// The OpenGL backend's link to the game window: what it asks of the window
// (drawable size, swap, entry points, current context) and the GL objects the
// presentation makes on the window's context.
namespace qova::kelvane::recomp {

// Called by the renderer's opening on the thread that will own the window,
// once SDL is loaded: points the OpenGL backend at the window's SDL services
// and tells it whether frames are presented independently of the game.
void install_window_presentation(bool independent_presentation);

// Called by the renderer's shutdown with the window's context current: ends
// the OpenXR layer and deletes the GL objects the presentation made
// (textures, virtual screen, retained geometry, stream buffer), forgetting
// them.
void release_presentation_gl_objects();

}  // namespace qova::kelvane::recomp
