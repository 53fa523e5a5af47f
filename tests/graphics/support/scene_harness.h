#pragma once
// Runs the GBI scene decoder over a test RDRAM image, in live mode (the whole
// snapshot) or captured-segment mode (one capture per given segment).
#include <string>
#include <vector>

#include "gbi_kit.h"
#include "graphics/gbi_scene_decoder.h"

namespace gbikit {

// The image's guest bytes in the console's order, as a snapshot holds them.
inline std::vector<uint8_t> guest_bytes(const RdramBuilder& rd, uint64_t from = 0, uint64_t n = ~0ull) {
    n = std::min<uint64_t>(n, rd.size() - from);
    std::vector<uint8_t> out(n);
    for (uint64_t i = 0; i < n; ++i) out[i] = rd.get8(uint32_t(from + i));
    return out;
}

struct SceneHarness {
    RdramBuilder rd;
    qova::kelvane::NormalizedScene scene;
    qova::kelvane::CapturedSegments captured;
    std::string error;

    explicit SceneHarness(uint32_t size = 1u << 20) : rd(size) {}

    bool run(uint8_t family, uint32_t root) { return run(family, std::vector<qova::kelvane::GbiDisplayListRoot>{{root}}); }
    bool run(uint8_t family, const std::vector<qova::kelvane::GbiDisplayListRoot>& roots) {
        captured = {};
        captured.rdram = guest_bytes(rd);
        captured.segments.set[0] = 1;
        error.clear();
        return qova::kelvane::decode_gbi_scene(family, captured, roots, scene, error);
    }
    // Live mode with the list at a direct address.
    bool run_list(uint8_t family, const std::vector<Cmd>& cmds) { return run(family, 0x80000000u | rd.list(cmds)); }

    const qova::kelvane::Fast3DSceneState& state() const { return scene.fast3d_state; }
    uint64_t triangles() const { return qova::kelvane::scene_triangle_count(scene); }
};

}  // namespace gbikit
