#pragma once
// Whether the game is in play: a level runs (the in-level byte is 1), the game
// is not paused and no menu list is active. The one test over the game's three
// words; each reader of guest memory fetches the words its own way and asks
// here, or hands host RDRAM to the second form.
#include <cstdint>
#include <cstring>

#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"

namespace game_addresses {

inline constexpr bool game_in_play(uint8_t in_level_byte, uint32_t pause_word, uint32_t menu_list_word) {
    return in_level_byte == 1 && pause_word == 0 && menu_list_word == 0;
}

// The same test over host RDRAM (native words: guest byte p is host byte
// p ^ 3). A missing block, or one too short to hold the three words, is not
// in play.
inline bool game_in_play(const uint8_t* rdram, uint64_t rdram_size) {
    constexpr uint32_t in_level = consoleos::physical_offset(kInLevelByte);
    constexpr uint32_t pause = consoleos::physical_offset(kPauseWord);
    constexpr uint32_t menu_list = consoleos::physical_offset(kMenuListWord);
    static_assert(pause < menu_list, "the menu-list word is the last one read");
    if (rdram == nullptr || rdram_size < uint64_t(menu_list) + 4 || rdram_size <= uint64_t(in_level | 3)) return false;
    uint32_t pause_word, menu_list_word;
    std::memcpy(&pause_word, rdram + pause, 4);
    std::memcpy(&menu_list_word, rdram + menu_list, 4);
    return game_in_play(rdram[in_level ^ 3], pause_word, menu_list_word);
}

}  // namespace game_addresses
