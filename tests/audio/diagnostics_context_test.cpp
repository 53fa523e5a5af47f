// The measurement context read from the game's own variables through the
// guest memory rules.
#include <gtest/gtest.h>

#include "audio/audio_game_hooks.h"
#include "runtime/layout/game_addresses.h"
#include "guest_memory_fixture.h"

namespace qova::kelvane::audio {
namespace {

class AudioContextTest : public GuestMemoryTest {};

TEST_F(AudioContextTest, GameVariablesGiveTheContext) {
    using C = AudioMeasurementContext;
    struct Case {
        uint8_t in_level;
        uint32_t paused;
        uint32_t transition;
        C expected;
    };
    const Case cases[] = {
        {0, 0, 0, C::menu},        {2, 0, 0, C::menu},         {1, 0, 0, C::gameplay},
        {1, 1, 0, C::guest_pause}, {1, 0x100, 7, C::guest_pause}, {1, 0, 7, C::menu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.in_level) << " " << c.paused << " " << c.transition);
        store_u8(rdram, game_addresses::kInLevelByte, c.in_level);
        store_u32(rdram, game_addresses::kPauseWord, c.paused);
        store_u32(rdram, game_addresses::kMenuListWord, c.transition);
        EXPECT_EQ(classify_audio_context(rdram), c.expected);
    }
    // The byte is the game's own byte at its address, not the host word's.
    store_u32(rdram, game_addresses::kInLevelByte & ~3u, 0);
    store_u8(rdram, game_addresses::kInLevelByte + 1, 1);
    EXPECT_EQ(classify_audio_context(rdram), C::menu);
    EXPECT_EQ(classify_audio_context(nullptr), C::menu);
}

}  // namespace
}  // namespace qova::kelvane::audio
