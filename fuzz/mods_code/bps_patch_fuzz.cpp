// Random patches against a small source. The first input byte picks the
// source size; a produced output never passes the 64 MiB bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mods/code/bps_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> source(data[0]);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> patch(data + 1, data + size);
    std::vector<uint8_t> out{1};
    const auto result = recomp::mods::apply_bps_patch(source, patch, out);
    if (result != recomp::mods::BpsResult::Applied && out != std::vector<uint8_t>{1}) std::abort();
    if (out.size() > recomp::mods::kMaxBpsOutputSize) std::abort();
    return 0;
}
