/*
 * Decides whether a batch can be drawn from the uploaded vertex arena, which uniforms need
 * sending, and what the metrics report. The range, vertex and eye checks come before any drawing
 * and change no shared state. The two cache functions and the metrics work on the program record,
 * whose counters they raise or print.
 */
#include "render/xr_retained_geometry.h"

#include <cmath>
#include <cstdlib>

#include "platform/file_system.h"
#include "runtime/launch/launch_environment.h"

namespace qova::kelvane::recomp {

// Turns the batch's vertex pointer into an index into the arena; `first` is written only on
// success.
bool retained_arena_range(const N64RawFast3DVertex* arena, std::size_t arena_length,
                          const N64RawFast3DVertex* vertices, std::size_t count, std::size_t& first) {
    if (arena == nullptr || arena_length == 0 || vertices == nullptr) return false;
    // Compared as integers: a pointer from elsewhere has no defined order
    // against the arena's.
    const auto start = reinterpret_cast<std::uintptr_t>(arena);
    const auto at = reinterpret_cast<std::uintptr_t>(vertices);
    // Checked before the subtraction, which is unsigned and would wrap to a huge offset.
    if (at < start) return false;
    const std::uintptr_t offset = at - start;
    if (offset % sizeof(N64RawFast3DVertex) != 0) return false;
    const std::uintptr_t index = offset / sizeof(N64RawFast3DVertex);
    // Comparing with the remaining length avoids the overflow that index + count could have: in an
    // arena of 100, index 90 with count 10 passes and count 11 fails.
    if (index > arena_length || count > arena_length - index) return false;
    if (arena_length > kRetainedArenaLimit) return false;
    if (index > 2'147'483'647u || count > 2'147'483'647u) return false;
    first = static_cast<std::size_t>(index);
    return true;
}

// One bad vertex refuses the whole arena, because the upload covers all of it. An empty arena
// passes.
bool retained_arena_finite(const N64RawFast3DVertex* arena, std::size_t arena_length) {
    for (std::size_t i = 0; i < arena_length; ++i) {
        const N64RawFast3DVertex& v = arena[i];
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.w)) return false;
    }
    return true;
}

bool retained_eye_usable(const XrEyeFrame& eye) {
    const float tl = std::tan(eye.fov[0]);
    const float tr = std::tan(eye.fov[1]);
    const float tu = std::tan(eye.fov[2]);
    const float td = std::tan(eye.fov[3]);
    if (!std::isfinite(tl) || !std::isfinite(tr) || !std::isfinite(tu) || !std::isfinite(td)) return false;
    // These differences are the divisors of the draw's projection, so a field of view whose
    // opposite edges coincide is refused, as is one with its edges swapped.
    if (!(tr - tl > 0.00001f) || !(tu - td > 0.00001f)) return false;
    for (float p : eye.position) {
        if (!std::isfinite(p)) return false;
    }
    for (float q : eye.orientation) {
        if (!std::isfinite(q)) return false;
    }
    return true;
}

// Records the values before returning true, so the caller has to send them then; otherwise the
// cache and the program disagree and later equal values are skipped.
bool retained_vector_changed(RetainedGeometryProgram& p, RetainedVectorSlot slot, const float* values, int count) {
    RetainedVectorCache& cache = p.vector_caches[slot];
    bool same = cache.set;
    // Stops at the first difference. An unset slot skips the comparison altogether and counts as
    // changed.
    for (int i = 0; same && i < count; ++i) same = cache.values[i] == values[i];
    if (same) {
        ++p.counters.uniform_skips;
        return false;
    }
    for (int i = 0; i < count; ++i) cache.values[i] = values[i];
    cache.set = true;
    ++p.counters.uniform_updates;
    return true;
}

bool retained_scalar_changed(RetainedGeometryProgram& p, RetainedScalarSlot slot, float value) {
    RetainedScalarCache& cache = p.scalar_caches[slot];
    if (cache.set && cache.value == value) {
        ++p.counters.uniform_skips;
        return false;
    }
    cache.value = value;
    cache.set = true;
    ++p.counters.uniform_updates;
    return true;
}

std::string format_retained_geometry_metrics(const RetainedGeometryProgram& p, const TrianglePathCounters& t) {
    const RetainedGeometryCounters& c = p.counters;
    std::string out;
    auto line = [&out](const char* key, const std::string& value) {
        out += key;
        out += value;
        out += '\n';
    };
    line("retained_ready=", p.ready ? "1" : "0");
    // A null reason is printed as "ready", whatever retained_ready says.
    line("retained_reason=", p.reason ? p.reason : "ready");
    line("retained_uploads=", std::to_string(c.uploads));
    line("retained_upload_bytes=", std::to_string(c.upload_bytes));
    line("retained_draws=", std::to_string(c.retained_draws));
    line("retained_reused_draws=", std::to_string(c.reused_draws));
    line("retained_fallbacks=", std::to_string(c.fallbacks));
    line("retained_uniform_updates=", std::to_string(c.uniform_updates));
    line("retained_uniform_skips=", std::to_string(c.uniform_skips));
    line("retained_binding_queries=", std::to_string(c.binding_queries));
    line("retained_client_scope_starts=", std::to_string(c.client_scope_starts));
    line("stream_draws=", std::to_string(t.stream_draws));
    line("stream_upload_bytes=", std::to_string(t.stream_bytes));
    line("immediate_draws=", std::to_string(t.immediate_draws));
    return out;
}

// Builds the full text first and hands it over in one write, so each call reports totals so far,
// not the change since the last one.
void write_retained_geometry_metrics() {
    const ::recomp::LaunchValue& path = ::recomp::launch_environment().xr_geometry_metrics_path;
    if (!path || path->empty()) return;
    const std::string text = format_retained_geometry_metrics(retained_geometry_program(), triangle_path_counters());
    (void)platform::write_whole_file(*path, text.data(), text.size());
}

}  // namespace qova::kelvane::recomp
