#pragma once
// The in-game PC OPTIONS natives: the game's generated menu code calls them
// at fixed places (the callers are named in game_addresses.h, pc_menu).
// They graft a "PC OPTIONS" entry into two of the game's menus (variant A:
// rows 885..896, one entry; variant B: rows 80..89, three entries), turn six
// of the game's rows into the six rows of the options model while it is
// open, answer the game's select and back events, restore the borrowed rows
// and free the grafted block when the game closes its menu. Two helpers of
// the pause screen: restore screen and mark cursor ("> " before the focused
// row's text).
//
// Everything happens in guest memory through the translator. Every guest
// address read from game data is tested before use (KSEG0, 4-aligned, every
// byte the native touches inside the 8 MiB of RDRAM); a failed test ends the
// native quietly and leaves the game's menu as the game built it.
//
// The natives run on the guest thread that calls them, one guest thread at a
// time, and share the menu state without a lock for that reason.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace qova::kelvane::recomp {

// Caller 0x00422728 (s1: the menu object).
void pc_options_insert_entry(uint8_t* rdram, GuestContext* ctx, uint32_t menu);
// Caller 0x00422510 (the menu object is at P+56, P the word at 0x8014B9B4).
void pc_options_insert_entry_with_rows(uint8_t* rdram, GuestContext* ctx);
// Callers 0x00423A00 and 0x00423488 with the chosen row id; non-zero: the
// caller skips its own handling of the id.
uint32_t pc_options_select(uint8_t* rdram, GuestContext* ctx, uint32_t id);
uint32_t pc_options_select_with_rows(uint8_t* rdram, GuestContext* ctx, uint32_t id);
// Callers 0x00423548 and 0x00423B68; non-zero when the menu handled it.
uint32_t pc_options_back(uint8_t* rdram);
// Callers 0x004239C0 and 0x004233DC on entry.
void pc_options_close(uint8_t* rdram, GuestContext* ctx);
void pc_options_close_with_rows(uint8_t* rdram, GuestContext* ctx);
// Caller 0x0025E324.
void pc_options_restore_screen(uint8_t* rdram, GuestContext* ctx);
// Caller 0x0040D350 with the node being drawn and its text: the text to draw.
uint32_t pc_options_mark_cursor(uint8_t* rdram, GuestContext* ctx, uint32_t node, uint32_t text);
// The host's controller-input callback, once per read: redraws the open
// menu's rows when the model's redraw hash changed.
void pc_options_refresh(uint8_t* rdram);

// Redraws the six rows of the open menu now (what every select, back and
// changed refresh does); nothing when the menu is closed.
void pc_options_redraw_rows(uint8_t* rdram);

// The game's row lookup (0x0040ECB0): the row with `id` in `menu`, 0 for none.
uint32_t pc_options_find_widget(uint8_t* rdram, GuestContext* ctx, uint32_t menu, uint32_t id);

// What a test or tool may inspect.
struct PcOptionsGuestState {
    bool open = false;
    uint32_t variant = 0;  // 0 A, 1 B
    uint32_t block = 0;
    uint32_t entry_row = 0;
    uint32_t menu_object = 0;
};
PcOptionsGuestState pc_options_guest_state();
// Forgets the graft (a new run's state; the guest memory is not touched).
void pc_options_forget_guest_state();

}  // namespace qova::kelvane::recomp
