#pragma once
// The switches of the VR retained-geometry path. The two on/off switches are
// on only for exactly "1" and read once per process; the units per metre are
// read at every use (nothing in the program sets them later).
namespace qova::kelvane::recomp {

inline constexpr float kDefaultUnitsPerMetre = 100.0f;

bool xr_switch_value_on(const char* value);
bool retained_geometry_enabled();  // QOVA_XR_RETAINED_GEOMETRY
bool triangle_vbo_enabled();       // QOVA_XR_TRIANGLE_VBO

// Game units per metre from the text: a whole finite number above 0, else
// 100 (unset, empty, 0, negative, trailing text, infinite).
float units_per_metre_from_text(const char* text);
float xr_units_per_metre();  // QOVA_XR_UNITS_PER_METRE, now

}  // namespace qova::kelvane::recomp
