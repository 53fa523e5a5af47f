#pragma once
// The labels of the VR weapon calibration panel: 96 OpenGL display lists, one
// per character 32..127, drawn from the program's own bitmap font
// (render/label_font.h; its 5 x 7 glyphs shown three times their size: 21
// pixels high in cells of 18 x 24), so the panel looks the same on every system.
#include <cstdint>
#include <string_view>

#include "render/label_font.h"

namespace qova::kelvane::recomp {

// Makes the lists in the current GL context; `base` is the list of character
// 32. False (nothing left behind) when the lists cannot be made.
bool make_calibration_labels(uint32_t& base);
void delete_calibration_labels(uint32_t base);

// Draws `text` from the raster position (x, y) in normalised device
// coordinates (identity matrices); characters outside 32..127 show as blanks.
void draw_calibration_label(uint32_t base, float x, float y, std::string_view text);

}  // namespace qova::kelvane::recomp
