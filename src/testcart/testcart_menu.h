#pragma once
// The test cartridge's pause menus, in the game's menu node layout
// (game_addresses::pc_menu), with every game routine the PC OPTIONS natives
// call and every routine that calls them, each at the game's address:
//   - variant A (rows 885..896, container K -> row (kind 2913) -> item ->
//     text node (kind 4) -> third node), opened by Start in play;
//   - variant B (rows 80..89; the screen record P at 0x8014B9B4 holds the
//     menu object at +56), opened by D-pad up in play;
//   - the game's heap (0x00252FEC / 0x00254778): sixteen 0x500-byte slots in
//     RDRAM; a freed slot is poisoned, live blocks and bad frees are counted;
//   - the per-frame string pool (0x002A1524) with a high-water word;
//   - the screen switch (0x0025E274) writing S+100.
// While a menu is up: the pause word is set, the list record at 0x80144E00
// names the focused row; the stick moves the focus along offsets 44/48, A
// selects, B backs. Every frame every row on view is drawn: its text (the
// native's "> " mark before the focused row's) goes to a draw log and, in the
// program's bitmap font (render/label_font.h), into a texture of the row's
// own; the frame's display list then shows each row as a bar with its text
// over it (another pair of colours for the marked row). The close routines
// tear the menu down by walking K's children, counting every freed node they
// reach.
#include <cstdint>

#include "runtime/contract/guest_contract.h"

namespace testcart::menu {

// Counter words at kMenuCounters + these offsets.
inline constexpr uint32_t kLiveBlocks = 0x00;
inline constexpr uint32_t kBadFrees = 0x04;
inline constexpr uint32_t kAllocations = 0x08;
inline constexpr uint32_t kFreedNodesReached = 0x0C;
inline constexpr uint32_t kPoolUsed = 0x10;
inline constexpr uint32_t kPoolHighWater = 0x14;
inline constexpr uint32_t kPoolOverflows = 0x18;
inline constexpr uint32_t kScreenSwitches = 0x1C;
inline constexpr uint32_t kCurrentMenu = 0x20;   // the menu object the registration adds to
inline constexpr uint32_t kOpenMenu = 0x24;      // 0 none, 1 variant A, 2 variant B
inline constexpr uint32_t kFocus = 0x28;         // the focused row
inline constexpr uint32_t kPrevButtons = 0x2C;
inline constexpr uint32_t kDrawCount = 0x30;     // texts in the draw log
inline constexpr uint32_t kDefaultScreenCalls = 0x34;
inline constexpr uint32_t kArmed = 0x38;         // inputs were released since the menu opened
inline constexpr uint32_t kPrevStickY = 0x3C;
inline constexpr uint32_t kMarkedDraws = 0x40;   // rows drawn with the "> " mark last frame
inline constexpr uint32_t kTeardowns = 0x44;     // closes that walked K's children
inline constexpr uint32_t kBarCount = 0x48;      // rows drawn last frame (records at kRowBars)

// A drawn row's record at kRowBars + 16 x its place in the drawing order
// (top to bottom), u32 each.
inline constexpr uint32_t kBarLength = 0x0;   // characters of its text drawn
inline constexpr uint32_t kBarTop = 0x4;      // the frame row of its bar's top
inline constexpr uint32_t kBarColours = 0x8;  // bar colour << 16 | ink colour (16-bit RGBA each)
inline constexpr uint32_t kBarTexture = 0xC;  // its texture, 256 x 8 texels of 16-bit RGBA

// Places every routine of the menus at its guest address in the loaded
// function map (the lookup then finds them, as it finds generated code).
void register_menu_functions();

// What the game thread does for its menus each frame (after reading the
// controller): opens, drives and closes them, resets the string pool and
// draws every row on view.
void menu_frame(uint8_t* rdram, GuestContext* ctx, uint32_t buttons, int32_t stick_y);

// The frame's menu while one is up, as an F3DEX2 sub-list at kMenuList: for
// each row drawn, its bar and over it its texture with the text, unlit and
// without the depth test; false (nothing written) when no row is drawn.
bool write_menu_list(uint8_t* rdram);

// The builders and the closers the frame routine calls (also called by tests).
void build_menu_a(uint8_t* rdram, GuestContext* ctx);  // 0x00422728
void build_menu_b(uint8_t* rdram, GuestContext* ctx);  // 0x00422510
void close_menu_a(uint8_t* rdram, GuestContext* ctx);  // 0x004239C0
void close_menu_b(uint8_t* rdram, GuestContext* ctx);  // 0x004233DC
// A menu's row table: node addresses of its rows, by id.
uint32_t row_node(char variant, uint32_t id);

}  // namespace testcart::menu
