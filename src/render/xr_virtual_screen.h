#pragma once
// The flat screen that shows a non-gameplay frame (menus, title screens) in
// VR: the replay drew the frame into the eye image's lower-left 1024 x 768;
// that picture is copied into the XR eye copy texture and drawn on a 2 m x
// 1.5 m quad 2 m in front of the recentring origin, fixed in the room.
//
// Runs on the thread that owns the window's GL context, with the eye's
// framebuffer bound.
#include <cstdint>

#include "render/xr_eye_frame.h"

namespace qova::kelvane::recomp {

// The size a non-gameplay frame is replayed at in an eye.
inline constexpr uint32_t kVirtualScreenWidth = 1024;
inline constexpr uint32_t kVirtualScreenHeight = 768;

// Copies the eye image's lower-left 1024 x 768 (as much of it as the image
// holds; the rest of the texture is black) into the copy texture, made on
// first use, then clears the eye and draws the screen for `eye`'s pose.
void draw_virtual_screen(const XrEyeFrame& eye);

// The copy texture's GL name, 0 before its first use and after a release.
uint32_t xr_eye_copy_texture();

// The renderer's shutdown, with the texture's context current: deletes the
// texture; its next use makes it again from scratch.
void release_xr_eye_copy_texture();

}  // namespace qova::kelvane::recomp
