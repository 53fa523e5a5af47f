// The test cartridge's guest functions. Each is named by what it does and its
// guest address, and says which instruction sequence it stands for. They use
// guest memory only through the access rules (translated loads and stores,
// direct access for the stack), call natives by name with their arguments in
// a0-a3 and on the stack, and call other guest code through the lookup.
#include "testcart/testcart_game.h"

#include <cstring>
#include <iterator>

#include "audio/audio_game_hooks.h"
#include "runtime/joybus/joybus.h"
#include "runtime/layout/console_records.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/natives/count_clock.h"
#include "runtime/lookup/guest_calls.h"
#include "runtime/lookup/tlb_natives.h"
#include "runtime/memory/guest_tlb.h"
#include "runtime/natives/ai_natives.h"
#include "runtime/natives/pi_natives.h"
#include "runtime/natives/sp_natives.h"
#include "runtime/game/replaced_routines.h"
#include "runtime/natives/os_natives.h"
#include "runtime/os/threads/guest_threads.h"
#include "testcart/testcart_digest.h"
#include "testcart/testcart_layout.h"
#include "testcart/testcart_player.h"
#include "testcart/testcart_menu.h"
#include "testcart/testcart_weapons.h"
#include "testcart/triangle_colour.h"

namespace testcart {
namespace {

using namespace guest_reg;

void set_args(GuestContext* ctx, uint32_t a0v, uint32_t a1v = 0, uint32_t a2v = 0, uint32_t a3v = 0) {
    set_gpr_u32(ctx, a0, a0v);
    set_gpr_u32(ctx, a1, a1v);
    set_gpr_u32(ctx, a2, a2v);
    set_gpr_u32(ctx, a3, a3v);
}

// addiu sp,sp,-32 ... addiu sp,sp,32: a frame for the stack arguments.
void push_frame(GuestContext* ctx) { set_gpr_u32(ctx, sp, gpr_u32(ctx, sp) - 32); }
void pop_frame(GuestContext* ctx) { set_gpr_u32(ctx, sp, gpr_u32(ctx, sp) + 32); }

void increment(uint8_t* rdram, uint32_t address) { store_u32(rdram, address, load_u32(rdram, address) + 1); }

// lui a0,hi(thread); ...; sw t0,16(sp); sw t1,20(sp); jal osCreateThread
void create_game_thread(uint8_t* rdram, GuestContext* ctx, uint32_t thread, int32_t id, uint32_t entry,
                        uint32_t stack_top, int32_t priority) {
    push_frame(ctx);
    direct_u32(rdram, gpr_u32(ctx, sp) + 16) = stack_top;
    direct_u32(rdram, gpr_u32(ctx, sp) + 20) = static_cast<uint32_t>(priority);
    set_args(ctx, thread, static_cast<uint32_t>(id), entry, 0);
    create_thread_native(rdram, ctx);
    pop_frame(ctx);
}

// li a0,..; li a1,..; li a2,..; jal osRecvMesg / osSendMesg: v0 = 0 done, -1 not.
void recv_message(uint8_t* rdram, GuestContext* ctx, uint32_t queue, uint32_t destination, uint32_t block) {
    set_args(ctx, queue, destination, block);
    recv_mesg_native(rdram, ctx);
}

void send_message(uint8_t* rdram, GuestContext* ctx, uint32_t queue, uint32_t message, uint32_t block) {
    set_args(ctx, queue, message, block);
    send_mesg_native(rdram, ctx);
}

// The game's DMA read: cartridge bytes to RAM, then the wait for the PI's
// completion message.
//   li a0,0; lui a1,..; lui a2,..; li a3,..; jal osPiStartDma; ...; jal osRecvMesg(pi queue, 0, BLOCK)
void pi_read(uint8_t* rdram, GuestContext* ctx, uint32_t rom, uint32_t ram, uint32_t size) {
    set_args(ctx, 0, rom, ram, size);
    pi_start_dma_native(rdram, ctx);
    if (gpr_u32(ctx, v0) != 0) return;  // refused (already reported): no message follows
    recv_message(rdram, ctx, kPiQueue, 0, 1);
    increment(rdram, kPiDmas);
}

// osSpTaskStart: loads the task, then starts it.
//   move s0,a0; jal osSpTaskLoad; move a0,s0; jal osSpTaskStartGo
void start_rsp_task(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t task = guest_arg(ctx, 0);
    sp_task_load_native(rdram, ctx);
    set_args(ctx, task);
    sp_task_start_native(rdram, ctx);
}

void audio_thread_80000600(uint8_t* rdram, GuestContext* ctx);

// 0x80000800: si_exchange. Hands the PIF block to the PIF and reads the
// answers back: two SI DMAs.
//   li a0,1; move a1,s0; jal osSiStartDma; li a0,0; move a1,s0; jal osSiStartDma
void si_exchange_80000800(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t block = guest_arg(ctx, 0);
    set_args(ctx, 1, block);
    si_start_dma_native(rdram, ctx);
    set_args(ctx, 0, block);
    si_start_dma_native(rdram, ctx);
}

// The PIF block: command bytes then the end marker; the last byte starts the PIF.
void clear_pif_block(uint8_t* rdram) {
    for (uint32_t i = 0; i < 64; i += 4) store_u32(rdram, kPifBlock + i, 0xFFFFFFFFu);
    store_u8(rdram, kPifBlock + 63, 1);
}

// 0x80000840: read_controller. One read-buttons frame for channel 0; keeps
// the buttons and the stick.
void read_controller_80000840(uint8_t* rdram, GuestContext* ctx) {
    clear_pif_block(rdram);
    const uint8_t frame[] = {0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    for (uint32_t i = 0; i < sizeof(frame); ++i) store_u8(rdram, kPifBlock + i, frame[i]);
    set_args(ctx, kPifBlock);
    si_exchange_80000800(rdram, ctx);
    const uint32_t buttons = (uint32_t(load_u8(rdram, kPifBlock + 3)) << 8) | load_u8(rdram, kPifBlock + 4);
    store_u32(rdram, kButtons, (load_u8(rdram, kPifBlock + 1) & 0xC0) ? 0 : buttons);
    store_u32(rdram, kStickX, static_cast<uint32_t>(int32_t(load_s8(rdram, kPifBlock + 5))));
    store_u32(rdram, kStickY, static_cast<uint32_t>(int32_t(load_s8(rdram, kPifBlock + 6))));
}

// The pak's 5-bit address check over the 11-bit block number.
uint32_t pak_address_crc(uint32_t block) {
    uint32_t crc = 0;
    for (uint32_t bit = 0x400; bit != 0; bit >>= 1) {
        crc <<= 1;
        if (block & bit) {
            crc = (crc & 0x20) ? crc ^ 0x14 : crc + 1;
        } else if (crc & 0x20) {
            crc ^= 0x15;
        }
    }
    for (int i = 0; i < 5; ++i) {
        crc <<= 1;
        if (crc & 0x20) crc ^= 0x15;
    }
    return crc & 0x1F;
}

// The pak's 8-bit data check (polynomial 0x85) over 32 bytes in guest memory.
uint32_t pak_data_crc(uint8_t* rdram, uint32_t data) {
    uint32_t crc = 0;
    for (uint32_t i = 0; i <= 32; ++i) {
        const uint32_t byte = i < 32 ? load_u8(rdram, data + i) : 0;
        for (int bit = 7; bit >= 0; --bit) {
            const uint32_t shifted = ((crc << 1) | ((byte >> bit) & 1)) & 0xFF;
            crc = (crc & 0x80) ? shifted ^ 0x85 : shifted;
        }
    }
    return crc;
}

// 0x80000880: pak_transfer. a0 = 2 read / 3 write, a1 = block number,
// a2 = the 32 bytes (written from, or read into). v0 = 0 when the data CRC
// the pak answered matches, 1 otherwise.
void pak_transfer_80000880(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t command = guest_arg(ctx, 0), block = guest_arg(ctx, 1), data = guest_arg(ctx, 2);
    const bool write = command == 3;
    const uint32_t address = (block << 5) | pak_address_crc(block);
    clear_pif_block(rdram);
    store_u8(rdram, kPifBlock + 0, write ? 35 : 3);
    store_u8(rdram, kPifBlock + 1, write ? 1 : 33);
    store_u8(rdram, kPifBlock + 2, static_cast<uint8_t>(command));
    store_u8(rdram, kPifBlock + 3, static_cast<uint8_t>(address >> 8));
    store_u8(rdram, kPifBlock + 4, static_cast<uint8_t>(address));
    for (uint32_t i = 0; i < 32; ++i) store_u8(rdram, kPifBlock + 5 + i, write ? load_u8(rdram, data + i) : 0xFF);
    store_u8(rdram, kPifBlock + 37, 0xFF);
    store_u8(rdram, kPifBlock + 38, write ? 0xFE : 0xFF);
    if (!write) store_u8(rdram, kPifBlock + 39, 0xFE);
    set_args(ctx, kPifBlock);
    si_exchange_80000800(rdram, ctx);
    if (!write) {
        for (uint32_t i = 0; i < 32; ++i) store_u8(rdram, data + i, load_u8(rdram, kPifBlock + 5 + i));
    }
    const uint32_t answered = load_u8(rdram, kPifBlock + 37);  // the CRC byte follows the data either way
    set_v0(ctx, answered == pak_data_crc(rdram, data) ? 0 : 1);
}

// 0x800008C0: pak_startup. The pak's start-up probe (a write and a read of
// pak address 0x8000), then the counter from block 0.
void pak_startup_800008C0(uint8_t* rdram, GuestContext* ctx) {
    for (uint32_t i = 0; i < 32; i += 4) store_u32(rdram, kPakData + i, 0xFEFEFEFEu);
    set_args(ctx, 3, kPakProbeBlock, kPakData);
    pak_transfer_80000880(rdram, ctx);
    set_args(ctx, 2, kPakProbeBlock, kPakData);
    pak_transfer_80000880(rdram, ctx);
    store_u32(rdram, kPakReady, 1);
    set_args(ctx, 2, kCounterBlock, kPakData);
    pak_transfer_80000880(rdram, ctx);
    if (gpr_u32(ctx, v0) == 0) increment(rdram, kPakCrcGood);
    const uint32_t counter = load_u32(rdram, kPakData);  // big-endian word at the block start
    store_u32(rdram, kPakCounterAtBoot, counter);
    store_u32(rdram, kPakCounter, counter);
}

// 0x80000900: save_counter. Counts up and writes the counter to block 0.
void save_counter_80000900(uint8_t* rdram, GuestContext* ctx) {
    increment(rdram, kPakCounter);
    store_u32(rdram, kPakData, load_u32(rdram, kPakCounter));
    for (uint32_t i = 4; i < 32; i += 4) store_u32(rdram, kPakData + i, 0);
    set_args(ctx, 3, kCounterBlock, kPakData);
    pak_transfer_80000880(rdram, ctx);
    if (gpr_u32(ctx, v0) == 0) increment(rdram, kPakCrcGood);
    increment(rdram, kPakWrites);
}

// 0x80000940: map_code_page. Maps the odd page of the pair at 0x0042C000
// to the code brought in at kTlbPhysical; the even page stays unmapped.
//   li a0,1; li a1,0; lui a2,0x0042; ori a2,a2,0xC000; li a3,-1; sw t0,16(sp); sw zero,20(sp); jal osMapTLB
void map_code_page_80000940(uint8_t* rdram, GuestContext* ctx) {
    push_frame(ctx);
    direct_u32(rdram, gpr_u32(ctx, sp) + 16) = kTlbPhysical;
    direct_u32(rdram, gpr_u32(ctx, sp) + 20) = 0;
    set_args(ctx, kTlbIndex, 0, kTlbPairRam, recomp::kTlbPageNone);
    map_tlb_native(rdram, ctx);
    pop_frame(ctx);
}

// A graphics OSTask of the frame's microcode over the display list at `list`.
void write_graphics_task(uint8_t* rdram, uint32_t task, uint32_t list, uint32_t list_size) {
    for (uint32_t i = 0; i < sizeof(consoleos::OSTask); i += 4) store_u32(rdram, task + i, 0);
    store_u32(rdram, task + consoleos::kTaskType, consoleos::kGraphicsTaskType);
    store_u32(rdram, task + consoleos::kTaskUcodeData, kGfxMicrocodeData);
    store_u32(rdram, task + consoleos::kTaskUcodeDataSize, kGfxMicrocodeDataSize);
    store_u32(rdram, task + consoleos::kTaskDataPtr, list);
    store_u32(rdram, task + consoleos::kTaskDataSize, list_size);
}

// 0x80000980: start_refused_task. Starts the refused-task mode's graphics
// task: the frame's microcode, and a display list whose size reaches past the
// end of RDRAM, which the renderer refuses.
//   lui a0,hi(task); ...; sw t0,0x34(a0); jal osSpTaskStart
void start_refused_task_80000980(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t task = kRefusedGfxTask;
    write_graphics_task(rdram, task, kDisplayList, kRefusedListSize);
    set_args(ctx, task);
    start_rsp_task(rdram, ctx);
}

// A 4x4 matrix in the console's fixed-point form: sixteen integer halves,
// then sixteen fraction halves, row by row. sh through the translator.
void store_matrix(uint8_t* rdram, uint32_t at, const float m[16]) {
    for (uint32_t i = 0; i < 16; ++i) {
        const int32_t fixed = static_cast<int32_t>(m[i] * 65536.0f);
        store_u16(rdram, at + 2 * i, static_cast<uint16_t>(static_cast<uint32_t>(fixed) >> 16));
        store_u16(rdram, at + 32 + 2 * i, static_cast<uint16_t>(fixed & 0xFFFF));
    }
}

// The still part of the scene, above the moving triangle's sweep: on the
// left a green triangle and a blue one that overlaps its right half from
// further back, drawn after it, so the green one shows in the overlap only
// through the depth test; on the right a yellow triangle wound clockwise,
// which back-face culling removes. Vertices 0-2 green, 3-5 blue, 6-8 yellow.
void store_still_vertices(uint8_t* rdram) {
    struct Corner {
        int16_t x, y, z;
        uint32_t rgba;
    };
    constexpr uint32_t kGreen = 0x30C040FFu, kBlue = 0x3C5AE6FFu, kYellow = 0xF0D020FFu;
    constexpr int16_t kNear = 50, kFar = -50;  // z grows towards the viewer
    const Corner corners[kStillVertexCount] = {
        {-140, 55, kNear, kGreen}, {-50, 55, kNear, kGreen}, {-95, 110, kNear, kGreen},
        {-100, 50, kFar, kBlue},   {-10, 50, kFar, kBlue},   {-55, 105, kFar, kBlue},
        {50, 55, 0, kYellow},      {95, 110, 0, kYellow},    {140, 55, 0, kYellow},
    };
    for (uint32_t v = 0; v < kStillVertexCount; ++v)
        store_unlit_vertex(rdram, kStillVertices + v * 16, corners[v].x, corners[v].y, corners[v].z, corners[v].rgba);
}

// The depth square's sub-list: unlit and without the z-buffer, its own
// perspective projection (identity view), the four corners as two
// triangles, then the frame's projection again. The corners and the
// projection are written with it.
void write_depth_square_list(uint8_t* rdram) {
    const float fx = kDepthSquareFocalX, fy = kDepthSquareFocalY;
    const float n = kDepthSquareNear, f = kDepthSquareFar;
    const float projection[16] = {fx, 0, 0, 0, 0, fy, 0, 0, 0, 0, (f + n) / (n - f), -1, 0, 0, 2 * f * n / (n - f), 0};
    store_matrix(rdram, kDepthSquareProjection, projection);
    const int16_t corners[4][2] = {{kDepthSquareLeft, kDepthSquareBottom},
                                   {kDepthSquareRight, kDepthSquareBottom},
                                   {kDepthSquareRight, kDepthSquareTop},
                                   {kDepthSquareLeft, kDepthSquareTop}};
    for (uint32_t v = 0; v < 4; ++v)
        store_unlit_vertex(rdram, kDepthSquareVertices + v * 16, corners[v][0], corners[v][1], kDepthSquareZ,
                           kDepthSquareColour);
    const uint32_t words[] = {
        uint32_t(kG_GEOMETRYMODE) << 24, kG_SHADE | kG_SHADING_SMOOTH,                        // unlit, no depth
        uint32_t(kG_MTX) << 24 | (64 - 1) / 8 << 19 | (0x06 ^ 1), kDepthSquareProjection,      // projection, load
        uint32_t(kG_VTX) << 24 | 4u << 12 | 4u << 1, kDepthSquareVertices,
        uint32_t(kG_TRI1) << 24 | (0u << 16) | (2u << 8) | 4u, 0,
        uint32_t(kG_TRI1) << 24 | (0u << 16) | (4u << 8) | 6u, 0,
        uint32_t(kG_MTX) << 24 | (64 - 1) / 8 << 19 | (0x06 ^ 1), kProjection,                 // the frame's again
        uint32_t(kG_ENDDL) << 24, 0,
    };
    static_assert(sizeof(words) <= kMenuList - kDepthSquareList, "the depth square's list fits its slot");
    for (uint32_t i = 0; i < sizeof(words) / 4; ++i) store_u32(rdram, kDepthSquareList + i * 4, words[i]);
}

// 0x80000700: build_frame. Writes the frame's F3DEX2 display list: the
// viewport, an orthographic projection, the modelview, one directional and
// one ambient light, the texture loaded into TMEM, three lit vertices whose
// position follows the scene, one triangle; then, untextured and unlit with
// the z-buffer and back-face culling on, the still triangles (an overlapping
// pair and a culled one); end; and the OSTask naming the microcode's data.
// sw/sh through the translator (the list is not on the stack).
void build_frame_80000700(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t frame = guest_arg(ctx, 0);
    const int16_t x = static_cast<int16_t>(load_u32(rdram, kSceneX));
    const int16_t y = static_cast<int16_t>(load_u32(rdram, kSceneY));

    // The viewport (scale, then translation, in quarter pixels) over the
    // whole 320x240 frame.
    const int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
    for (uint32_t i = 0; i < 8; ++i) store_u16(rdram, kViewport + 2 * i, static_cast<uint16_t>(viewport[i]));
    // The scene spans x -160..160, y -120..120 and z -200..200, +z towards
    // the viewer (nearer is smaller in the depth buffer).
    const float projection[16] = {1.0f / 160, 0, 0, 0, 0, 1.0f / 120, 0, 0, 0, 0, -1.0f / 200, 0, 0, 0, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    store_matrix(rdram, kProjection, projection);
    store_matrix(rdram, kModelview, identity);
    // Lights: colour, the colour again, direction (towards the viewer). The
    // directional colour comes from the game's colour function.
    //   jal triangle_colour (a guest call: it may change any caller-saved register)
    triangle_colour_800009C0(rdram, ctx);
    const uint32_t rgb = gpr_u32(ctx, v0);
    const uint8_t r = static_cast<uint8_t>(rgb >> 24), g = static_cast<uint8_t>(rgb >> 16), b = static_cast<uint8_t>(rgb >> 8);
    const uint8_t directional[16] = {r, g, b, 0, r, g, b, 0, 0, 0, 127, 0, 0, 0, 0, 0};
    const uint8_t ambient[16] = {50, 50, 50, 0, 50, 50, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 16; ++i) {
        store_u8(rdram, kLightDirectional + i, directional[i]);
        store_u8(rdram, kLightAmbient + i, ambient[i]);
    }

    const uint32_t verts = kVertices + (frame & 1) * 0x100;
    const int16_t corners[3][2] = {{int16_t(x - 40), int16_t(y - 30)},
                                   {int16_t(x + 40), int16_t(y - 30)},
                                   {x, int16_t(y + 40)}};
    for (uint32_t v = 0; v < kTriangleVertices; ++v) {
        const uint32_t at = verts + v * 16;
        store_u16(rdram, at + 0, static_cast<uint16_t>(corners[v][0]));
        store_u16(rdram, at + 2, static_cast<uint16_t>(corners[v][1]));
        store_u16(rdram, at + 4, static_cast<uint16_t>(-100));
        store_u16(rdram, at + 6, 0);
        store_u16(rdram, at + 8, static_cast<uint16_t>(v * 16 * 32));  // s, t in 10.5
        store_u16(rdram, at + 10, static_cast<uint16_t>((v & 1) * 16 * 32));
        store_u32(rdram, at + 12, 0x00007FFFu);  // normal (0, 0, 127) facing the viewer, alpha 255
    }
    store_still_vertices(rdram);

    const uint32_t dl = kDisplayList + (frame & 1) * kDisplayListSlot;
    const uint32_t words[] = {
        uint32_t(kG_MOVEMEM) << 24 | (16 - 1) / 8 << 19 | 8, kViewport,           // viewport
        uint32_t(kG_MTX) << 24 | (64 - 1) / 8 << 19 | (0x06 ^ 1), kProjection,   // projection, load
        uint32_t(kG_MTX) << 24 | (64 - 1) / 8 << 19 | (0x02 ^ 1), kModelview,    // modelview, load
        uint32_t(kG_GEOMETRYMODE) << 24, kG_SHADE | kG_LIGHTING | kG_SHADING_SMOOTH,  // clear all, set these
        uint32_t(kG_MOVEWORD) << 24 | 2 << 16, 1 * 24,                            // one directional light
        uint32_t(kG_MOVEMEM) << 24 | (16 - 1) / 8 << 19 | (48 / 8) << 8 | 10, kLightDirectional,
        uint32_t(kG_MOVEMEM) << 24 | (16 - 1) / 8 << 19 | (72 / 8) << 8 | 10, kLightAmbient,
        uint32_t(kG_TEXTURE) << 24 | 1 << 1, 0xFFFFFFFFu,                        // tile 0 on, full scale
        uint32_t(kG_SETTIMG) << 24 | 0x00100000u | (16 - 1), kTexture,           // RGBA 16-bit, width 16
        uint32_t(kG_SETTILE) << 24 | 0x00100000u, 7u << 24,                      // the load tile
        uint32_t(kG_LOADBLOCK) << 24, 7u << 24 | (16 * 16 - 1) << 12 | 512,       // 256 texels, 4 words a line
        uint32_t(kG_SETTILE) << 24 | 0x00100000u | 4 << 9, 0,                    // tile 0: 4 words a line
        uint32_t(kG_SETTILESIZE) << 24, (15u << 2) << 12 | (15u << 2),           // 16x16 texels
        uint32_t(kG_VTX) << 24 | kTriangleVertices << 12 | kTriangleVertices << 1, verts,
        uint32_t(kG_TRI1) << 24 | (0u << 16) | (2u << 8) | 4u, 0,
        uint32_t(kG_TEXTURE) << 24, 0xFFFFFFFFu,                                 // texturing off
        uint32_t(kG_DL) << 24, kWorldList,                                       // the world, in the top strip
        uint32_t(kG_DL) << 24, load_u32(rdram, kPlayerActor + game_addresses::player_actor::kWeaponList),
        uint32_t(kG_DL) << 24, kDepthSquareList,                                 // the depth square
        uint32_t(kG_GEOMETRYMODE) << 24, kG_ZBUFFER | kG_SHADE | kG_SHADING_SMOOTH | kG_CULL_BACK,
        uint32_t(kG_SETOTHERMODE_L) << 24 | (32 - kG_MDSFT_ZCMP - 2) << 8 | (2 - 1), kG_ZS_CMP_UPD,
        uint32_t(kG_VTX) << 24 | kStillVertexCount << 12 | kStillVertexCount << 1, kStillVertices,
        uint32_t(kG_TRI1) << 24 | (0u << 16) | (2u << 8) | 4u, 0,                // green, nearer, first
        uint32_t(kG_TRI1) << 24 | (6u << 16) | (8u << 8) | 10u, 0,               // blue, further back, second
        uint32_t(kG_TRI1) << 24 | (12u << 16) | (14u << 8) | 16u, 0,             // yellow, clockwise: culled
    };
    for (uint32_t i = 0; i < sizeof(words) / 4; ++i) store_u32(rdram, dl + i * 4, words[i]);
    // While a pause menu is up, its rows; then the end.
    uint32_t size = sizeof(words);
    if (menu::write_menu_list(rdram)) {
        store_u32(rdram, dl + size, uint32_t(kG_DL) << 24);
        store_u32(rdram, dl + size + 4, kMenuList);
        size += 8;
    }
    static_assert(sizeof(words) + 8 + 8 <= kDisplayListSlot, "a frame's list fits its slot");
    store_u32(rdram, dl + size, uint32_t(kG_ENDDL) << 24);
    store_u32(rdram, dl + size + 4, 0);
    size += 8;

    write_player_lists(rdram);
    write_depth_square_list(rdram);
    // The task's data range holds the frame's list and the sub-lists it calls.
    write_graphics_task(rdram, kGfxTask, dl, kFrameListsEnd - dl);
    set_v0(ctx, kGfxTask);
}

// 0x00293420: the game thread (reached through the boot mapping; the host
// registers it as an override). Waits for each VI, brings in the overlay and
// the texture by PI DMA once, calls the overlay through a pointer, has the
// audio thread make the frame's sound, waits for the previous frame's RDP to
// finish and starts the frame's graphics task. The RSP posts its done message
// for graphics tasks too; the game thread takes those off the RSP queue once
// the RDP is done, so the audio thread only ever sees its own.
//   loop: jal osRecvMesg(vi queue, &msg, BLOCK); ...; jalr t9 (overlay); ...; j loop
void game_thread_00293420(uint8_t* rdram, GuestContext* ctx) {
    for (;;) {
        recv_message(rdram, ctx, kViQueue, kMessageSlot, 1);
        increment(rdram, kFrames);
        const uint32_t frame = load_u32(rdram, kFrames);
        if (frame > 1) store_u8(rdram, game_addresses::kInLevelByte, 1);  // the level runs again (below)
        read_controller_80000840(rdram, ctx);
        if (frame == 1) {
            pak_startup_800008C0(rdram, ctx);
        }
        if (load_u32(rdram, kButtons) & kButtonA) save_counter_80000900(rdram, ctx);
        if (frame > 1) {  // the pause menus, once the level runs
            menu::menu_frame(rdram, ctx, load_u32(rdram, kButtons), static_cast<int32_t>(load_u32(rdram, kStickY)));
        }
        if (load_u32(rdram, kOverlayLoaded) == 0) {
            pi_read(rdram, ctx, kOverlayRom, kOverlayDestination, kOverlaySize);
            pi_read(rdram, ctx, kTextureRom, kTexture, kTextureBytes);
            pi_read(rdram, ctx, kTlbRom, consoleos::kKseg0Base | kTlbPhysical, kTlbPageSize);
            map_code_page_80000940(rdram, ctx);
            store_u32(rdram, kOverlayLoaded, 1);
        }
        call_guest_0042d190_native(rdram, ctx);  // the game's call into its TLB-mapped code
        // lui t9,0x002F; jalr t9 — the overlay, wherever the lookup finds it now.
        set_args(ctx, frame);
        resolve_indirect_call(rdram, ctx, kOverlayRam, __FILE__, __LINE__)(rdram, ctx);
        if (frame > 1) {
            recv_message(rdram, ctx, kGfxDoneQueue, 0, 1);
            do {  // the graphics task's RSP message, already posted before its RDP one
                recv_message(rdram, ctx, kSpQueue, 0, 0);
            } while (gpr_u32(ctx, v0) == 0);
        }
        send_message(rdram, ctx, kAudioQueue, frame, 1);
        recv_message(rdram, ctx, kAudioDoneQueue, 0, 1);
        if (frame == 1) {
            // The level starts, unpaused, once the first frame's sound is made
            // (so that sound is still the title's).
            store_u32(rdram, game_addresses::kPauseWord, 0);
            store_u32(rdram, game_addresses::kMenuListWord, 0);
            store_u8(rdram, game_addresses::kInLevelByte, 1);
            set_up_players(rdram);
            weapons::set_up_weapons(rdram);
        }
        run_player_frame(rdram, ctx);  // the players' update and view, before the frame is built
        weapons::run_weapon_frame(rdram, ctx);  // the weapon change, shots and the weapon's matrix
        // While Start is held the frame is drawn as a screen outside the
        // level (a menu frame to the renderer): the in-level byte reads 0
        // from here until the next frame begins, so the game's own logic,
        // the menus included, still sees the level it runs.
        if (load_u32(rdram, kButtons) & kMenuButtonStart) store_u8(rdram, game_addresses::kInLevelByte, 0);
        set_args(ctx, frame);
        build_frame_80000700(rdram, ctx);
        set_args(ctx, gpr_u32(ctx, v0));
        start_rsp_task(rdram, ctx);  // the renderer takes it here, on this thread
        increment(rdram, kGfxTasks);
        if (frame == 1 && load_u32(rdram, kPakData + kRefusedTaskMarkerOffset) == kRefusedTaskMarker) {
            start_refused_task_80000980(rdram, ctx);  // the trap ends this thread
        }
    }
}

// 0x002B3974: the audio producer. Starts an audio task that mixes the
// frame's tone into the buffer and waits for the RSP.
//   move s0,a0; ...; sw s0,0x30(t0); jal osSpTaskStart; jal osRecvMesg(sp queue, 0, BLOCK); jr ra
void audio_producer_002B3974(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t frame = guest_arg(ctx, 0);
    increment(rdram, kProducerCalls);
    const uint32_t task = kAudioTask;
    for (uint32_t i = 0; i < sizeof(consoleos::OSTask); i += 4) store_u32(rdram, task + i, 0);
    store_u32(rdram, task + consoleos::kTaskType, consoleos::kAudioTaskType);
    store_u32(rdram, task + consoleos::kTaskUcode, kAudioMicrocode);
    store_u32(rdram, task + consoleos::kTaskUcodeData, kAudioMicrocodeData);
    store_u32(rdram, task + consoleos::kTaskOutputBuff, kAudioBuffer);
    store_u32(rdram, task + consoleos::kTaskOutputBuffSize, kAudioSamples * 2);
    store_u32(rdram, task + consoleos::kTaskDataPtr, frame);
    set_args(ctx, task);
    start_rsp_task(rdram, ctx);  // runs the microcode to the end before it returns
    recv_message(rdram, ctx, kSpQueue, 0, 1);
}

// 0x00256E48: the audio frame. Has the producer make the frame's sound, then
// hands the buffer to the AI (counting the buffers it took and those it
// refused). Its call of the producer is where the generated code calls the
// host's hook instead.
//   move a0,s0; jal 0x002B3974 (the hook); lui a0,..; li a1,3200; jal osAiSetNextBuffer; bnez v0,refused
void audio_frame_00256E48(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t frame = guest_arg(ctx, 0);
    set_args(ctx, frame);
    game_hook_audio_producer(rdram, ctx);
    set_args(ctx, kAudioBuffer, kAudioSamples * 2);
    ai_set_next_buffer_native(rdram, ctx);
    increment(rdram, gpr_u32(ctx, v0) == 0 ? kAudioBuffers : kAudioRefused);
}

// 0x80000600: the audio thread. For each frame number: runs the audio frame
// routine, then tells the game thread.
void audio_thread_80000600(uint8_t* rdram, GuestContext* ctx) {
    for (;;) {
        recv_message(rdram, ctx, kAudioQueue, kAudioMessageSlot, 1);
        increment(rdram, kAudioFrames);
        const uint32_t frame = load_u32(rdram, kAudioMessageSlot);
        store_u32(rdram, kLastAudioMessage, frame);
        set_args(ctx, frame);
        audio_frame_00256E48(rdram, ctx);
        send_message(rdram, ctx, kAudioDoneQueue, frame, 1);
    }
}


// 0x002933F8: the idle thread. Creates and starts the audio and game
// threads (each start is a scheduling decision: the higher priority runs at
// once), lowers itself to the idle priority and idles for ever: the endless
// loop where the game idles is the runtime's idle loop, called directly.
//   ...; jal osStartThread; move a0,zero; move a1,zero; jal osSetThreadPri; loop: b loop
void idle_thread_002933F8(uint8_t* rdram, GuestContext* ctx) {
    store_u32(rdram, kIdleStarted, 1);
    create_game_thread(rdram, ctx, kAudioThread, 4, kBootRam + 0x200, kAudioStackTop, kAudioPriority);
    create_game_thread(rdram, ctx, kGameThread, 3, kGameThreadRam, kGameStackTop, kGamePriority);
    set_args(ctx, kAudioThread);
    start_thread_native(rdram, ctx);
    set_args(ctx, kGameThread);
    start_thread_native(rdram, ctx);
    set_args(ctx, 0, static_cast<uint32_t>(kIdleLoopPriority));
    set_thread_pri_native(rdram, ctx);
    consoleos::run_idle_loop(rdram);
}

// 0x80000400: the boot entry. Sets the stack and calls main at 0x002A70F0.
//   lui sp,0x8036; lui t9,0x002A; ori t9,t9,0x70F0; jalr t9; nop; break
void boot_entry_80000400(uint8_t* rdram, GuestContext* ctx) {
    store_u32(rdram, kBootReached, 1);
    set_gpr_u32(ctx, sp, kMainStackTop);
    resolve_indirect_call(rdram, ctx, kMainRam, __FILE__, __LINE__)(rdram, ctx);
}

// 0x002BB7E0: the count-interrupt handler. Counts and arms the next one a
// sixtieth of a second on. It runs on the count timer's own thread, alongside
// the guest threads, so it touches only its own word.
//   lw t0,fires; addiu t0,t0,1; sw t0,fires; jal osGetCount; lui a0,..; addu a0,v0,a0; jal arm
void count_handler_002BB7E0(uint8_t* rdram, GuestContext* ctx) {
    increment(rdram, kCountFires);
    get_count_native(rdram, ctx);
    set_args(ctx, gpr_u32(ctx, v0) + kCountPeriod);
    arm_count_timer_native(rdram, ctx);
}

// 0x002BB928: the set-up routine the VI manager's creation calls before it
// builds the manager's records. Counts that it ran.
//   lw t0,setups; addiu t0,t0,1; sw t0,setups; jr ra
void vi_manager_setup_002BB928(uint8_t* rdram, GuestContext*) { increment(rdram, kViManagerSetups); }

}  // namespace

// 0x002F0000 (overlay): moves the scene: x = (frame * 4) mod 160 - 80, plus
// half the stick's x (rounded toward zero); y = the stick's y; returns x.
// The image holds this function's MIPS code, built from
// overlay/move_scene_002F0000.c; this is exactly what that code does.
[[gnu::noipa]] void overlay_move_scene_002F0000(uint8_t* rdram, GuestContext* ctx) {
    const int32_t scaled = static_cast<int32_t>(guest_arg(ctx, 0) << 2);
    const int32_t stick = static_cast<int32_t>(load_u32(rdram, kStickX));
    const int32_t x = scaled % 160 - 80 + stick / 2;
    store_u32(rdram, kSceneX, static_cast<uint32_t>(x));
    store_u32(rdram, kSceneY, load_u32(rdram, kStickY));
    increment(rdram, kOverlayCalls);
    set_v0(ctx, static_cast<uint32_t>(x));
}

namespace {

const CodeFunction kBootFunctions[] = {
    {boot_entry_80000400, 0x000, 0x40},
    {audio_thread_80000600, 0x200, 0x100},
    {build_frame_80000700, 0x300, 0x100},
    {si_exchange_80000800, 0x400, 0x40},
    {read_controller_80000840, 0x440, 0x40},
    {pak_transfer_80000880, 0x480, 0x40},
    {pak_startup_800008C0, 0x4C0, 0x40},
    {save_counter_80000900, 0x500, 0x40},
    {map_code_page_80000940, 0x540, 0x40},
    {start_refused_task_80000980, 0x580, 0x40},
    {triangle_colour_800009C0, kTriangleColourOffset, kTriangleColourSize},
};
const CodeFunction kIdleFunctions[] = {{idle_thread_002933F8, 0, kIdleSectionSize}};
const CodeFunction kGameThreadFunctions[] = {{game_thread_00293420, 0, kMappedSectionSize}};
const CodeFunction kMainFunctions[] = {{main_002A70F0, 0, kMappedSectionSize}};
const CodeFunction kOverlayFunctions[] = {{overlay_move_scene_002F0000, 0, kOverlaySize}};
// 0x0042D190 (TLB-mapped): counts its calls and reads a word of its own page
// through the mapping.
//   lw t0,calls; addiu t0,t0,1; sw t0,calls; lui t1,0x0042; lw t1,0xD800(t1); sw t1,data; jr ra
void tlb_mapped_0042D190(uint8_t* rdram, GuestContext*) {
    increment(rdram, kTlbCalls);
    store_u32(rdram, kTlbData, load_u32(rdram, kTlbDataRam));
}

const CodeFunction kTlbFunctions[] = {{tlb_mapped_0042D190, kTlbFunctionRam - kTlbPageRam, 0x20}};
const CodeFunction kCountFunctions[] = {{count_handler_002BB7E0, 0, kMappedSectionSize}};
const CodeFunction kViManagerSetupFunctions[] = {{vi_manager_setup_002BB928, 0, kViManagerSetupSize}};
const CodeFunction kAudioFrameFunctions[] = {{audio_frame_00256E48, 0, kAudioRoutineSize}};
const CodeFunction kAudioProducerFunctions[] = {{audio_producer_002B3974, 0, kAudioRoutineSize}};

// The section table as the generated code hands it over (C ABI): the runtime sorts it in place.
CodeSection g_sections[] = {
    {kBootRom, kBootRam, kBootSectionSize, 0, kBootFunctions, std::size(kBootFunctions), nullptr, 0, 0},
    {boot_mapped_rom(kIdleRam), kIdleRam, kIdleSectionSize, 0, kIdleFunctions, 1, nullptr, 0, 1},
    {boot_mapped_rom(kMainRam), kMainRam, kMappedSectionSize, 0, kMainFunctions, 1, nullptr, 0, 2},
    {kOverlayRom, kOverlayRam, kOverlaySize, 0, kOverlayFunctions, 1, nullptr, 0, 3},
    {boot_mapped_rom(kCountHandlerRam), kCountHandlerRam, kMappedSectionSize, 0, kCountFunctions, 1, nullptr, 0, 4},
    {kTlbRom, kTlbPageRam, kTlbPageSize, 0, kTlbFunctions, 1, nullptr, 0, 5},
    {boot_mapped_rom(kGameThreadRam), kGameThreadRam, kMappedSectionSize, 0, kGameThreadFunctions, 1, nullptr, 0, 6},
    {boot_mapped_rom(kViManagerSetupRam), kViManagerSetupRam, kViManagerSetupSize, 0, kViManagerSetupFunctions, 1,
     nullptr, 0, 7},
    {boot_mapped_rom(kAudioFrameRam), kAudioFrameRam, kAudioRoutineSize, 0, kAudioFrameFunctions, 1, nullptr, 0, 8},
    {boot_mapped_rom(kAudioProducerRam), kAudioProducerRam, kAudioRoutineSize, 0, kAudioProducerFunctions, 1,
     nullptr, 0, 9},
};

}  // namespace

// 0x002A70F0: main. Creates the VI manager, makes the queues, binds the VI,
// RSP, PI and RDP events, arms the count timer and starts the idle thread,
// which brings up the rest.
//   li a0,254; jal osCreateViManager; (jal osCreateMesgQueue) x6; jal osViSetEvent;
//   (jal osSetEventMesg) x3; jal osGetCount; ...; jal osCreateThread; jal osStartThread
void main_002A70F0(uint8_t* rdram, GuestContext* ctx) {
    store_u32(rdram, kMainReached, 1);
    menu::register_menu_functions();  // the menu routines at the game's addresses
    weapons::register_weapon_functions();
    set_args(ctx, static_cast<uint32_t>(kViManagerPriority));
    create_vi_manager_native(rdram, ctx);
    const uint32_t queues[][2] = {{kViQueue, kViRing},           {kAudioQueue, kAudioRing},
                                  {kSpQueue, kSpRing},           {kGfxDoneQueue, kGfxDoneRing},
                                  {kAudioDoneQueue, kAudioDoneRing}, {kPiQueue, kPiRing}};
    for (const auto& queue : queues) {
        set_args(ctx, queue[0], queue[1], kQueueCapacity);
        create_mesg_queue_native(rdram, ctx);
    }
    set_args(ctx, kViQueue, kViMessage, 1);
    vi_set_event_native(rdram, ctx);
    const uint32_t bindings[][3] = {
        {kEventSp, kSpQueue, kSpMessage}, {kEventPi, kPiQueue, kPiMessage}, {kEventDp, kGfxDoneQueue, kDpMessage}};
    for (const auto& binding : bindings) {
        set_args(ctx, binding[0], binding[1], binding[2]);
        set_event_mesg_native(rdram, ctx);
    }
    get_count_native(rdram, ctx);  // the count timer: first interrupt a sixtieth of a second on
    set_args(ctx, gpr_u32(ctx, v0) + kCountPeriod);
    arm_count_timer_native(rdram, ctx);
    create_game_thread(rdram, ctx, kIdleThread, 1, kIdleRam, kIdleStackTop, kIdlePriority);
    set_args(ctx, kIdleThread);
    start_thread_native(rdram, ctx);
}

uint32_t audio_microcode_000D9EB0(uint8_t* rdram, uint32_t) {
    consoleos::OSTask task;  // the runner leaves the task record in DMEM, word by word
    std::memcpy(&task, recomp::rsp_dmem().data() + recomp::kDmemTaskOffset, sizeof(task));
    const uint32_t frame = task.data_ptr;
    const uint32_t count = task.output_buff_size / 4;  // stereo frames: left sample, then right
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t position = frame * count + i;
        const int16_t left = ((position / (kLeftTonePeriod / 2)) & 1) ? -kLeftToneAmplitude : kLeftToneAmplitude;
        const int16_t right = ((position / (kRightTonePeriod / 2)) & 1) ? -kRightToneAmplitude : kRightToneAmplitude;
        store_u16(rdram, task.output_buff + i * 4, static_cast<uint16_t>(left));
        store_u16(rdram, task.output_buff + i * 4 + 2, static_cast<uint16_t>(right));
    }
    store_u32(rdram, kAudioDone, frame);
    return 1;
}

recomp::RspMicrocodeRoutine microcode_lookup(const consoleos::OSTask* task) {
    if (task->ucode == kAudioMicrocode && task->ucode_data == kAudioMicrocodeData) return audio_microcode_000D9EB0;
    return nullptr;
}

recomp::GameEntry game_entry() {
    recomp::GameEntry entry;
    entry.rom_hash = kImageDigest;
    entry.internal_name = kInternalName;
    entry.display_name = "Kelvane Test Cartridge";
    entry.game_id = kGameId;
    entry.mod_game_id = kModGameId;
    entry.save_type = 0;
    entry.entrypoint_address = static_cast<uint64_t>(sign_extend32(kBootRam));
    entry.entrypoint = boot_entry_80000400;
    return entry;
}

void register_testcart() {
    recomp::register_code_sections({g_sections, std::size(g_sections), std::size(g_sections), kBootRangeSections}, {});
    recomp::register_game(game_entry());
}

}  // namespace testcart
