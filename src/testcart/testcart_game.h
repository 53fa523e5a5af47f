#pragma once
// The test cartridge: a small game written by hand in the shape generated
// guest code has, its code section table and its GameEntry values. It is the
// stand-in for the player's generated game code (see the README).
#include <cstdint>

#include "runtime/contract/guest_contract.h"
#include "runtime/game/game_entry.h"
#include "runtime/layout/console_records.h"
#include "runtime/natives/rsp_runner.h"

namespace testcart {

// The game's entry: ids, header name, digest of the built image, entry point.
recomp::GameEntry game_entry();
// Registers the code section table and the game (once per process).
void register_testcart();

// The game's main function at 0x002A70F0 (what the host's main handoff runs).
void main_002A70F0(uint8_t* rdram, GuestContext* ctx);

// The overlay at 0x002F0000: moves the scene by the frame number in a0 and
// the stick and returns the scene's x (the cartridge image holds the same function as MIPS code).
void overlay_move_scene_002F0000(uint8_t* rdram, GuestContext* ctx);

// The audio microcode routine for microcode 0x000D9EB0 with data 0x000DB4E0:
// mixes the square tone into the buffer the task in DMEM names. Exit reason 1.
uint32_t audio_microcode_000D9EB0(uint8_t* rdram, uint32_t ucode_address);
// The host's microcode lookup for this game: the routine above for its
// microcode and data, none for anything else.
recomp::RspMicrocodeRoutine microcode_lookup(const consoleos::OSTask* task);

// F3DEX2 opcodes and geometry-mode bits the display list uses.
inline constexpr uint8_t kG_VTX = 0x01;
inline constexpr uint8_t kG_TRI1 = 0x05;
inline constexpr uint8_t kG_TRI2 = 0x06;
inline constexpr uint8_t kG_TEXTURE = 0xD7;
inline constexpr uint8_t kG_GEOMETRYMODE = 0xD9;
inline constexpr uint8_t kG_MTX = 0xDA;
inline constexpr uint8_t kG_MOVEWORD = 0xDB;
inline constexpr uint8_t kG_MOVEMEM = 0xDC;
inline constexpr uint8_t kG_DL = 0xDE;
inline constexpr uint8_t kG_ENDDL = 0xDF;
inline constexpr uint8_t kG_SETSCISSOR = 0xED;
inline constexpr uint8_t kG_SETOTHERMODE_L = 0xE2;
inline constexpr uint8_t kG_SETTILESIZE = 0xF2;
inline constexpr uint8_t kG_LOADBLOCK = 0xF3;
inline constexpr uint8_t kG_SETTILE = 0xF5;
inline constexpr uint8_t kG_SETTIMG = 0xFD;
inline constexpr uint32_t kG_ZBUFFER = 0x00000001u;
inline constexpr uint32_t kG_SHADE = 0x00000004u;
inline constexpr uint32_t kG_CULL_BACK = 0x00000400u;
inline constexpr uint32_t kG_LIGHTING = 0x00020000u;
inline constexpr uint32_t kG_SHADING_SMOOTH = 0x00200000u;
inline constexpr uint32_t kG_MDSFT_ZCMP = 4;  // othermode-L bits: depth compare, then depth update
inline constexpr uint32_t kG_ZS_CMP_UPD = 0x30u;
inline constexpr uint32_t kTriangleVertices = 3;

// One unlit F3DEX2 vertex record (16 bytes) at `at`: position, no texture
// coordinates, colour.
inline void store_unlit_vertex(uint8_t* rdram, uint32_t at, int16_t x, int16_t y, int16_t z, uint32_t rgba) {
    store_u16(rdram, at + 0, static_cast<uint16_t>(x));
    store_u16(rdram, at + 2, static_cast<uint16_t>(y));
    store_u16(rdram, at + 4, static_cast<uint16_t>(z));
    store_u16(rdram, at + 6, 0);
    store_u32(rdram, at + 8, 0);
    store_u32(rdram, at + 12, rgba);
}

}  // namespace testcart
