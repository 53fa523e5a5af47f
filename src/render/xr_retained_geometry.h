#pragma once
// The checks, uniform caches and metrics of the VR retained-geometry path:
// which batches may be drawn from one upload of the snapshot's vertex arena,
// which uniform values need sending, and the metrics file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "graphics/raw_backend.h"
#include "render/gl_entry_points.h"
#include "render/gl_window.h"
#include "weapons/xr_eye_frame.h"

namespace qova::kelvane::recomp {

// The most vertices one upload holds (about 32 MiB).
inline constexpr std::size_t kRetainedArenaLimit = 932'067;
// A metrics write every this many retained draws.
inline constexpr uint64_t kRetainedMetricsInterval = 30'000;

// True when `vertices` names an element of the arena (by address, a whole
// number of vertices from its start) and [first, first + count) lies within
// it, with the arena and both numbers within the upload's limits.
bool retained_arena_range(const N64RawFast3DVertex* arena, std::size_t arena_length,
                          const N64RawFast3DVertex* vertices, std::size_t count, std::size_t& first);

// Every vertex has finite x, y and w.
bool retained_arena_finite(const N64RawFast3DVertex* arena, std::size_t arena_length);

// The eye's field of view opens both ways and its pose is finite.
bool retained_eye_usable(const XrEyeFrame& eye);

// True when the value must be sent (the slot was unset or held another value,
// NaN never being equal); the slot then holds it. Counts an update or a skip.
bool retained_vector_changed(RetainedGeometryProgram& p, RetainedVectorSlot slot, const float* values, int count);
bool retained_scalar_changed(RetainedGeometryProgram& p, RetainedScalarSlot slot, float value);

// The fourteen "key=value" lines.
std::string format_retained_geometry_metrics(const RetainedGeometryProgram& p, const TrianglePathCounters& t);
// Replaces the file named by QOVA_XR_GEOMETRY_METRICS_PATH (read now) with the
// present lines; nothing when it is unset or empty, failures ignored.
void write_retained_geometry_metrics();

}  // namespace qova::kelvane::recomp
