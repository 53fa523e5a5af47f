// Any bytes given to the model reader either fail and leave the caller's
// batches alone, or give batches within every limit of the format.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "weapons/weapon_model_file.h"

using namespace qova::kelvane::recomp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<qova::WeaponModelBatch> batches(1);
    batches[0].combine_w0 = 0x5A5A5A5A;
    if (!parse_weapon_model(data, size, batches)) {
        if (batches.size() != 1 || batches[0].combine_w0 != 0x5A5A5A5A) std::abort();
        return 0;
    }
    if (batches.empty() || batches.size() > kWeaponModelMaxBatches) std::abort();
    std::size_t vertices = 0, texels = 0;
    for (const auto& b : batches) {
        if (b.vertices.empty() || b.vertices.size() % 3 != 0) std::abort();
        if (b.texture.pixels.size() != std::size_t(b.texture.width) * b.texture.height * 4) std::abort();
        vertices += b.vertices.size();
        texels += b.texture.pixels.size();
        for (const auto& v : b.vertices)
            if (!std::isfinite(v.x) || std::fabs(v.x) > 1e7f || v.w != 1.0f) std::abort();
    }
    if (vertices > kWeaponModelMaxVertices || texels > kWeaponModelMaxTexelBytes) std::abort();
    return 0;
}
