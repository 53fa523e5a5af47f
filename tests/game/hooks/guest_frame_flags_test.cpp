// The guest frame flags the game side hands the renderer with each task.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "game/hooks/task_game_view_reader.h"

namespace {

TEST(GuestFrameFlags, GameplayNeedsTheModeByteAndTwoZeroWords) {
    std::vector<uint8_t> rdram(0x200000, 0);
    auto set_byte = [&](uint32_t p, uint8_t b) { rdram[p ^ 3] = b; };
    auto set_word = [&](uint32_t p, uint32_t w) { std::memcpy(&rdram[p], &w, 4); };
    bool non_gameplay = false, non_level = false;
    using qova::kelvane::recomp::guest_frame_flags;

    guest_frame_flags(nullptr, 0, non_gameplay, non_level);
    EXPECT_TRUE(non_gameplay);
    EXPECT_FALSE(non_level);

    guest_frame_flags(rdram.data(), rdram.size(), non_gameplay, non_level);  // mode byte 0
    EXPECT_TRUE(non_gameplay);
    EXPECT_TRUE(non_level);

    set_byte(0x140225, 1);
    guest_frame_flags(rdram.data(), rdram.size(), non_gameplay, non_level);
    EXPECT_FALSE(non_gameplay);
    EXPECT_FALSE(non_level);

    set_word(0x1407D4, 5);
    guest_frame_flags(rdram.data(), rdram.size(), non_gameplay, non_level);
    EXPECT_TRUE(non_gameplay);
    EXPECT_FALSE(non_level);
    set_word(0x1407D4, 0);
    set_word(0x144E00, 1);
    guest_frame_flags(rdram.data(), rdram.size(), non_gameplay, non_level);
    EXPECT_TRUE(non_gameplay);

    // A block too short for the words is not read past its end.
    guest_frame_flags(rdram.data(), 0x140228, non_gameplay, non_level);
    EXPECT_TRUE(non_gameplay);
    EXPECT_FALSE(non_level);  // the mode byte is 1
}

}  // namespace
