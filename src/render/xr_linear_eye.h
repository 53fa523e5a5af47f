#pragma once
// The eyes of a linear swapchain (GL_RGBA8: asked for with
// QOVA_XR_SRGB_SWAPCHAIN=0, or all the runtime offers). Everything an eye
// draws is in the picture's own encoding, sRGB, as the game's colours and
// the desktop window are: an sRGB image stores those values as they are,
// but a linear image must get linear light, or the runtime shows the
// picture washed out. So such an eye is drawn into a picture texture of its
// own (GL_SRGB8_ALPHA8, the eye's size, with the eye's depth buffer) and
// converted on the way into the swapchain image: sampling the picture
// decodes it, and the image stores linear light. The desktop mirror copies
// the picture, as it copies an sRGB image.
//
// Only the thread that owns the window's GL context, with it current.
#include <string>

#include "render/xr_layer_state.h"

namespace qova::kelvane::recomp {

// Makes the eye's picture texture and its conversion framebuffer.
void create_linear_eye_picture(XrEyeRecord& eye);

// Deletes them (nothing when they were never made).
void delete_linear_eye_picture(XrEyeRecord& eye);

// Draws the eye's picture over the whole of `image` (a texture of the eye's
// swapchain) through the conversion framebuffer, which stays bound; the GL
// state it changes is put back. False with "Incomplete OpenXR framebuffer"
// when the image cannot be drawn into.
bool convert_linear_eye_picture(const XrEyeRecord& eye, GLuint image, std::string& error);

}  // namespace qova::kelvane::recomp
