// The shared texture decode cache under interpreters on several threads,
// drawing F3DEX2 frames.
#include <gtest/gtest.h>

#include <thread>

#include "raw_harness.h"

namespace {

using namespace gbikit;
namespace x2 = gbikit::f3dex2;

// Each thread writes just its own element of failures, so the counters need no lock, and the main
// thread reads them after the joins.
TEST(RawTextureCacheThreads, InterpretersOnManyThreadsSeeTheirOwnTexels) {
    constexpr int kThreads = 4, kFrames = 60;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int n = 0; n < kThreads; ++n) {
        threads.emplace_back([n, &failures] {
            for (int f = 0; f < kFrames; ++f) {
                // Two textures per thread, alternating, so that threads keep
                // replacing the one slot and sometimes find each other's.
                const uint8_t value = uint8_t(((n + f) % 3) * 0x11 + 0x10);
                RawHarness h(1u << 16);
                const uint32_t src = h.rd.alloc(256);
                // All 256 source bytes get the same value, so one foreign byte in the decoded
                // texture is enough to show a mix-up. For n = 1, f = 0 the value is 1 * 0x11 +
                // 0x10 = 0x21.
                for (uint32_t i = 0; i < 256; ++i) h.rd.u8(src + i, value);
                std::vector<Cmd> cmds = {x2::texture(0xFFFF, 0xFFFF, 0, 0, 1),
                                         rdp::set_texture_image(0, 2, 1, src),
                                         rdp::set_tile(0, 2, 0, 0, 7),
                                         rdp::load_block(7, 0, 0, 127, 256),
                                         rdp::set_tile(rdp::G_IM_FMT_I, rdp::G_IM_SIZ_8b, 2, 0, 0),
                                         rdp::set_tile_size(0, 0, 0, 15 << 2, 15 << 2)};
                for (const Cmd& c : rdp::tex_rect(0, 0, 16, 16, 0, 0, 0, 1024, 1024)) cmds.push_back(c);
                cmds.push_back(x2::end_dl());
                // The size test must come before textures[0] is read, and continue skips that read
                // when it fails. A frame adds at most one to the count.
                if (!h.run_list(3, cmds) || h.backend.textures.size() != 1) {
                    ++failures[n];
                    continue;
                }
                for (uint8_t b : h.backend.textures[0].pixels)
                    if (b != value) {
                        ++failures[n];
                        break;
                    }
            }
        });
    }
    // Joining comes first because the lambdas hold a reference to failures.
    for (std::thread& t : threads) t.join();
    for (int n = 0; n < kThreads; ++n) EXPECT_EQ(failures[n], 0) << "thread " << n;
}

}  // namespace
