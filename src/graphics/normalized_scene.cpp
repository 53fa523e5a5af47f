// Reset and the counts the routes derive from a scene.
#include "graphics/normalized_scene.h"

#include <algorithm>

namespace qova::kelvane {

void reset_scene(NormalizedScene& scene) { scene = NormalizedScene{}; }

uint32_t scene_draw_count(const NormalizedScene& scene) {
    return uint32_t(std::min<uint64_t>(scene.draws.size(), 0xFFFFFFFFu));
}

uint32_t scene_triangle_count(const NormalizedScene& scene) {
    uint64_t triangles = 0;
    for (const auto& d : scene.draws) triangles += d.indices.size() / 3;
    return uint32_t(std::min<uint64_t>(triangles, 0xFFFFFFFFu));
}

}  // namespace qova::kelvane
