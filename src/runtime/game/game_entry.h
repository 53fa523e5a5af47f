#pragma once
// The description of a game the host carries, and the game map that holds the
// registered ones.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/contract/guest_contract.h"

namespace recomp {

struct GameEntry;

// (cartridge image, entry, game mode) -> the decompressed image.
using DecompressRomFunction = std::vector<uint8_t>(std::span<const uint8_t> image, const GameEntry& entry,
                                                   std::string_view game_mode);

struct GameEntry {
    uint64_t rom_hash = 0;        // XXH3-64 of the whole image in big-endian order
    std::string internal_name;    // header name at cartridge offset 0x20, as stored
    std::string display_name;     // must not be empty
    std::string game_id;          // key of the game map, name of the stored copy
    std::string mod_game_id;      // the id mods name this game by; empty = no mods
    uint32_t save_type = 0;       // console save type (see the save store)
    DecompressRomFunction* decompress_rom = nullptr;
    uint8_t has_compressed_code = 0;
    uint64_t entrypoint_address = 0;  // sign-extended guest address of the boot entry
    GuestFunction* entrypoint = nullptr;
    GuestFunction* thread_start_hook = nullptr;  // before every guest thread's entry
    GuestFunction* game_init_hook = nullptr;     // once, before mods load
};

// Copies the entry into the game map. An empty display name shows
// "Game display name was not set." and ends the process with status 1. An id
// that is already registered keeps its first entry. A non-empty mod game id is
// made known to the mod registry. Returns true.
bool register_game(const GameEntry& entry);

// The registered entry for `game_id`, or null. Entries are never removed, so
// the pointer stays valid for the life of the process.
const GameEntry* find_game(std::string_view game_id);

// Copies of every registered entry.
std::vector<GameEntry> registered_games();

}  // namespace recomp
