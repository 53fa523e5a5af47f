#pragma once
// The flat screen that shows a non-gameplay frame (menus, title screens) in
// VR. The frame is replayed into the screen's own framebuffer, 1024 x 768
// whatever the size of the eye image (an eye image may be smaller than that
// on either side, or larger), and that picture is drawn on a 2 m x 1.5 m
// quad 2 m in front of the recentring origin, fixed in the room.
//
// Runs on the thread that owns the window's GL context, with it current.
#include <cstdint>
#include <string>

#include "weapons/xr_eye_frame.h"

namespace qova::kelvane::recomp {

// The size a non-gameplay frame is replayed at for an eye.
inline constexpr uint32_t kVirtualScreenWidth = 1024;
inline constexpr uint32_t kVirtualScreenHeight = 768;

// The framebuffers that were bound before the screen's.
struct VirtualScreenBinding {
    uint32_t draw = 0;
    uint32_t read = 0;
    bool bound = false;
};

// Binds the screen's framebuffer for the replay, keeping what was bound in
// `previous`: a 1024 x 768 colour texture (the picture's sRGB values as they
// are) with a depth buffer, made on first use. False with the reason, and
// nothing bound, when it cannot be made: the name of a missing GL function,
// or "Incomplete virtual screen framebuffer".
bool bind_virtual_screen(VirtualScreenBinding& previous, std::string& error);

// Binds back what `bind_virtual_screen` found bound; nothing when it bound
// nothing.
void unbind_virtual_screen(VirtualScreenBinding& previous);

// Clears the bound framebuffer (the eye's) and draws the screen's picture,
// filtered, for `eye`'s pose.
void draw_virtual_screen(const XrEyeFrame& eye);

// The picture's texture name, 0 before its first use and after a release.
uint32_t xr_virtual_screen_texture();

// The renderer's shutdown, with the screen's context current: deletes the
// texture, the depth buffer and the framebuffer; the next use makes them
// again from scratch.
void release_xr_virtual_screen();

}  // namespace qova::kelvane::recomp
