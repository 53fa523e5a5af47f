// The texture cache on a real GL context: sharing by content, one texture per
// wrap mode, unstorable textures and least-recently-matched eviction.
#include <memory>

#include "gl_fixture.h"
#include "render/decoded_frame.h"

#ifndef GL_MIRRORED_REPEAT
// Missing from the oldest GL headers, so it is defined here when the platform's gl.h stops short
// of it.
#define GL_MIRRORED_REPEAT 0x8370
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace {

using qova::N64RawFast3DTexture;
using qova::kelvane::recomp::OpenGlTextureCache;
using qova::kelvane::recomp::texture_cache_cost;

// Every pixel byte is the seed, so equal seeds and sizes mean equal content in separate buffers.
// The default 2x2 comes to 16 bytes, the size whose cost the budgets below are counted in.
N64RawFast3DTexture tex(uint8_t seed, uint32_t w = 2, uint32_t h = 2) {
    N64RawFast3DTexture t;
    t.alpha_from_next_tile = 1;
    t.width = w;
    t.height = h;
    t.pixels.assign(size_t(w) * h * 4, seed);
    return t;
}

class TextureCacheGl : public rendertest::GlWindowTest {};

TEST_F(TextureCacheGl, EqualContentAtTwoAddressesSharesOneTexture) {
    OpenGlTextureCache cache;
    const N64RawFast3DTexture a = tex(7), b = tex(7);
    // false bars the lookup by address, so b can find a's texture only through its content.
    const auto ra = cache.acquire(a, false);
    const auto rb = cache.acquire(b, false);
    EXPECT_TRUE(ra.created);
    EXPECT_TRUE(ra.stored);
    EXPECT_FALSE(rb.created);
    EXPECT_EQ(ra.name, rb.name);
    EXPECT_EQ(cache.entry_count(), 1u);
    EXPECT_EQ(cache.hits(), 1u);
    EXPECT_EQ(cache.uploads(), 1u);
    EXPECT_EQ(cache.total_cost(), texture_cache_cost(16));
    GLint bound = 0;
    // acquire leaves the texture it returns bound, on a hit as well as after an upload; the wrap
    // mode test reads its parameters through that binding.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), rb.name);
    // A carried key is trusted as the key; the bytes still have to match.
    N64RawFast3DTexture keyed = tex(7);
    keyed.content_hash = qova::texture_content_key(keyed);
    keyed.content_hash_set = 1;
    EXPECT_EQ(cache.acquire(keyed, false).name, ra.name);
    cache.clear();
}

TEST_F(TextureCacheGl, WrapModesGetTheirOwnTextures) {
    OpenGlTextureCache cache;
    const GLint expected[3] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT};
    uint32_t names[3];
    for (uint32_t mode = 0; mode < 3; ++mode) {
        N64RawFast3DTexture t = tex(3);
        t.wrap_s = mode;
        // The pairs are (0, 2), (1, 1) and (2, 0), so a cache that swapped the two axes would fail
        // at the first mode.
        t.wrap_t = 2 - mode;
        const auto r = cache.acquire(t, false);
        EXPECT_TRUE(r.created);
        names[mode] = r.name;
        GLint s = 0, tt = 0, mag = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &tt);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        EXPECT_EQ(s, expected[mode]);
        EXPECT_EQ(tt, expected[2 - mode]);
        EXPECT_EQ(mag, GL_NEAREST);
    }
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    N64RawFast3DTexture odd = tex(3);
    odd.wrap_s = 9;  // anything else clamps
    cache.acquire(odd, false);
    GLint s = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    EXPECT_EQ(s, GL_CLAMP_TO_EDGE);
    // The pixels are the same four times over, so the entries differ by their wrap modes alone.
    EXPECT_EQ(cache.entry_count(), 4u);
    cache.clear();
}

TEST_F(TextureCacheGl, FortyMebibytesIsUploadedButNotStored) {
    OpenGlTextureCache cache;
    const N64RawFast3DTexture big = tex(1, 4096, 2560);
    ASSERT_EQ(big.pixels.size(), 40u << 20);
    // 4096 * 2560 * 4 is 0x2800000 bytes; the cost is higher than the byte count, and it is the
    // cost that is held against the budget.
    EXPECT_EQ(texture_cache_cost(big.pixels.size()), 0x4000001u);
    const auto r = cache.acquire(big, true);
    EXPECT_TRUE(r.created);
    EXPECT_FALSE(r.stored);
    EXPECT_TRUE(glIsTexture(r.name));
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(cache.total_cost(), 0u);
    EXPECT_EQ(cache.address_map_size(), 0u);
    // A texture that is not stored is the caller's to delete: the cache has no entry for it, so it
    // would outlive the cache.
    GLuint name = r.name;
    glDeleteTextures(1, &name);
}

TEST_F(TextureCacheGl, FullBudgetEvictsTheLeastRecentlyMatchedFirst) {
    const uint64_t cost = texture_cache_cost(16);
    // Room for exactly three 2x2 textures, so a fourth has to push one out.
    OpenGlTextureCache cache(3 * cost);
    const N64RawFast3DTexture a = tex(1), b = tex(2), c = tex(3), d = tex(4), e = tex(5);
    const uint32_t na = cache.acquire(a, false).name;
    const uint32_t nb = cache.acquire(b, false).name;
    const uint32_t nc = cache.acquire(c, false).name;
    EXPECT_EQ(cache.total_cost(), 3 * cost);
    cache.acquire(tex(1), false);  // a matched again: b is now the oldest
    const uint32_t nd = cache.acquire(d, false).name;
    EXPECT_EQ(cache.evictions(), 1u);
    // The names are not listed in order of use: a was matched after c, yet na comes first.
    EXPECT_EQ(cache.entry_names(), (std::vector<uint32_t>{na, nc, nd}));
    EXPECT_FALSE(glIsTexture(nb));
    // Counting lookups, c was last matched at the third, a at the fourth and d at the fifth.
    const uint32_t ne = cache.acquire(e, false).name;  // c is the oldest now
    EXPECT_EQ(cache.entry_names(), (std::vector<uint32_t>{na, nd, ne}));
    EXPECT_EQ(cache.total_cost(), 3 * cost);
    cache.clear();
    EXPECT_EQ(cache.entry_count(), 0u);
    EXPECT_EQ(cache.use_counter(), 0u);
    EXPECT_FALSE(glIsTexture(na));
}

TEST_F(TextureCacheGl, AddressHitsDoNotRefreshTheStamp) {
    const uint64_t cost = texture_cache_cost(16);
    OpenGlTextureCache cache(2 * cost);
    auto frame = std::make_shared<int>(1);
    cache.hold_snapshot(frame);
    const N64RawFast3DTexture a = tex(1), b = tex(2);
    const uint32_t na = cache.acquire(a, true).name;
    const uint32_t nb = cache.acquire(b, true).name;
    EXPECT_EQ(cache.address_map_size(), 2u);
    const uint64_t counter = cache.use_counter();
    EXPECT_EQ(cache.acquire(a, true).name, na);  // found by its record address
    // The counter stands still on an address hit, so a keeps its first stamp and stays older than
    // b.
    EXPECT_EQ(cache.use_counter(), counter);
    const uint32_t nc = cache.acquire(tex(3), true).name;  // evicts a although it was just used
    EXPECT_EQ(cache.entry_names(), (std::vector<uint32_t>{nb, nc}));
    EXPECT_FALSE(glIsTexture(na));
    // The evicted entry's address is gone from the map: the record is matched
    // by content again (and uploaded again, as a new entry).
    const auto again = cache.acquire(a, true);
    EXPECT_TRUE(again.created);
    cache.clear();
}

TEST_F(TextureCacheGl, AnotherSnapshotEmptiesTheAddressMap) {
    OpenGlTextureCache cache;
    auto one = std::make_shared<int>(1), two = std::make_shared<int>(2);
    cache.hold_snapshot(one);
    const N64RawFast3DTexture a = tex(1);
    cache.acquire(a, true);
    // Holding the same snapshot again keeps the map. An address identifies a record only while its
    // snapshot lives, so another snapshot, or none, empties it.
    cache.hold_snapshot(one);
    EXPECT_EQ(cache.address_map_size(), 1u);
    cache.hold_snapshot(two);
    EXPECT_EQ(cache.address_map_size(), 0u);
    cache.acquire(a, true);
    // The lookup just before found a by content, its entry having outlived the map, and entered
    // its address again, so null has something to empty.
    cache.hold_snapshot(nullptr);
    EXPECT_EQ(cache.address_map_size(), 0u);
    // Lookups without address permission neither use nor fill the map.
    cache.acquire(a, false);
    EXPECT_EQ(cache.address_map_size(), 0u);
    cache.clear();
}

}  // namespace
