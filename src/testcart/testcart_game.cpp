// The test cartridge's guest functions. Each is named by what it does and its
// guest address, and says which instruction sequence it stands for. They use
// guest memory only through the access rules (translated loads and stores,
// direct access for the stack), call natives by name with their arguments in
// a0-a3 and on the stack, and call other guest code through the lookup.
#include "testcart/testcart_game.h"

#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/guest_calls.h"
#include "testcart/testcart_digest.h"
#include "testcart/testcart_layout.h"
#include "testcart/testcart_natives.h"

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
    tc_create_thread(rdram, ctx);
    pop_frame(ctx);
}

void audio_thread_80000600(uint8_t* rdram, GuestContext* ctx);
void game_thread_80000500(uint8_t* rdram, GuestContext* ctx);

// 0x80000700: build_frame. Writes the frame's display list: texture image,
// lighting on, three vertices whose x follows the scene position, one
// triangle, end. sw/sh through the translator (the list is not on the stack).
void build_frame_80000700(uint8_t* rdram, GuestContext* ctx) {
    const uint32_t frame = guest_arg(ctx, 0);
    const int16_t x = static_cast<int16_t>(load_u32(rdram, kSceneX));
    const uint32_t verts = kVertices + (frame & 1) * 0x100;
    const int16_t corners[3][2] = {{int16_t(x - 40), -30}, {int16_t(x + 40), -30}, {x, 40}};
    for (uint32_t v = 0; v < kTriangleVertices; ++v) {
        const uint32_t at = verts + v * 16;
        store_u16(rdram, at + 0, static_cast<uint16_t>(corners[v][0]));
        store_u16(rdram, at + 2, static_cast<uint16_t>(corners[v][1]));
        store_u16(rdram, at + 4, static_cast<uint16_t>(-100));
        store_u16(rdram, at + 6, 0);
        store_u16(rdram, at + 8, static_cast<uint16_t>(v * 16 * 32));  // s, t in 10.5
        store_u16(rdram, at + 10, static_cast<uint16_t>((v & 1) * 16 * 32));
        store_u32(rdram, at + 12, 0x00007F00u);  // normal (0, 127, 0) when lit
    }
    const uint32_t dl = kDisplayList + (frame & 1) * 0x100;
    const uint32_t words[] = {
        uint32_t(kG_SETTIMG) << 24 | 0x00100000u | 15, kTexture,  // RGBA 16-bit, width 16
        uint32_t(kG_SETGEOMETRYMODE) << 24, kG_LIGHTING,
        uint32_t(kG_VTX) << 24 | (kTriangleVertices - 1) << 20 | kTriangleVertices * 16, verts,
        uint32_t(kG_TRI1) << 24, (0u << 16) | (10u << 8) | 20u,
        uint32_t(kG_ENDDL) << 24, 0,
    };
    for (uint32_t i = 0; i < sizeof(words) / 4; ++i) store_u32(rdram, dl + i * 4, words[i]);

    const uint32_t task = kGfxTask;
    for (uint32_t i = 0; i < 64; i += 4) store_u32(rdram, task + i, 0);
    store_u32(rdram, task + 0x00, consoleos::kGraphicsTaskType);
    store_u32(rdram, task + 0x30, dl);
    store_u32(rdram, task + 0x34, sizeof(words));
    set_v0(ctx, task);
}

// 0x80000500: the game thread. Waits for each VI, brings in the overlay and
// the texture by PI DMA once, calls the overlay through a pointer, has the
// audio thread make the frame's sound, waits for the previous frame's RDP to
// finish and starts the frame's graphics task. The RSP posts its done message
// for graphics tasks too; the game thread takes those off the RSP queue once
// the RDP is done, so the audio thread only ever sees its own.
//   loop: jal osRecvMesg(vi queue, &msg, BLOCK); ...; jalr t9 (overlay); ...; j loop
void game_thread_80000500(uint8_t* rdram, GuestContext* ctx) {
    for (;;) {
        set_args(ctx, kViQueue, kMessageSlot, 1);
        tc_recv_mesg(rdram, ctx);
        increment(rdram, kFrames);
        const uint32_t frame = load_u32(rdram, kFrames);
        if (load_u32(rdram, kOverlayLoaded) == 0) {
            set_args(ctx, kOverlayRam, kOverlayRom, kOverlaySize);
            tc_pi_start_dma(rdram, ctx);
            set_args(ctx, kTexture, kTextureRom, kTextureBytes);
            tc_pi_start_dma(rdram, ctx);
            store_u32(rdram, kOverlayLoaded, 1);
        }
        // lui t9,0x8040; jalr t9 — the overlay, wherever the lookup finds it now.
        set_args(ctx, frame);
        resolve_indirect_call(rdram, ctx, kOverlayRam, __FILE__, __LINE__)(rdram, ctx);
        if (frame > 1) {
            set_args(ctx, kGfxDoneQueue, 0, 1);
            tc_recv_mesg(rdram, ctx);
            do {  // the graphics task's RSP message, already posted before its RDP one
                set_args(ctx, kSpQueue, 0, 0);
                tc_recv_mesg(rdram, ctx);
            } while (gpr_u32(ctx, v0) == 0);
        }
        set_args(ctx, kAudioQueue, frame, 1);
        tc_send_mesg(rdram, ctx);
        set_args(ctx, kAudioDoneQueue, 0, 1);
        tc_recv_mesg(rdram, ctx);
        set_args(ctx, frame);
        build_frame_80000700(rdram, ctx);
        set_args(ctx, gpr_u32(ctx, v0));
        tc_sp_task_start(rdram, ctx);
        increment(rdram, kGfxTasks);
    }
}

// 0x80000600: the audio thread. For each frame number: starts an audio task
// that mixes the tone into the buffer, waits for the RSP, and hands the
// buffer to the AI, then tells the game thread.
void audio_thread_80000600(uint8_t* rdram, GuestContext* ctx) {
    for (;;) {
        set_args(ctx, kAudioQueue, kAudioMessageSlot, 1);
        tc_recv_mesg(rdram, ctx);
        increment(rdram, kAudioFrames);
        const uint32_t frame = load_u32(rdram, kAudioMessageSlot);
        store_u32(rdram, kLastAudioMessage, frame);
        const uint32_t task = kAudioTask;
        for (uint32_t i = 0; i < 64; i += 4) store_u32(rdram, task + i, 0);
        store_u32(rdram, task + 0x00, consoleos::kAudioTaskType);
        store_u32(rdram, task + 0x10, kAudioMicrocode);
        store_u32(rdram, task + 0x18, kAudioMicrocodeData);
        store_u32(rdram, task + 0x28, kAudioBuffer);
        store_u32(rdram, task + 0x2C, kAudioSamples * 2);
        store_u32(rdram, task + 0x30, frame);
        set_args(ctx, task);
        tc_sp_task_start(rdram, ctx);
        set_args(ctx, kSpQueue, 0, 1);
        tc_recv_mesg(rdram, ctx);
        set_args(ctx, kAudioBuffer, kAudioSamples * 2);
        tc_ai_set_next_buffer(rdram, ctx);
        increment(rdram, kAudioBuffers);
        set_args(ctx, kAudioDoneQueue, frame, 1);
        tc_send_mesg(rdram, ctx);
    }
}

// 0x80400000 (overlay): moves the scene: x = (frame * 4) mod 160 - 80.
//   andi/sll/addiu ...; sw v0,scene_x; jr ra
void overlay_move_scene_80400000(uint8_t* rdram, GuestContext* ctx) {
    const int32_t frame = static_cast<int32_t>(guest_arg(ctx, 0));
    store_u32(rdram, kSceneX, static_cast<uint32_t>((frame * 4) % 160 - 80));
    increment(rdram, kOverlayCalls);
}

// 0x002933F8: the idle thread. Creates and starts the audio and game
// threads (each start is a scheduling decision: the higher priority runs at
// once), then idles for ever.
void idle_thread_002933F8(uint8_t* rdram, GuestContext* ctx) {
    store_u32(rdram, kIdleStarted, 1);
    create_game_thread(rdram, ctx, kAudioThread, 4, kBootRam + 0x200, kAudioStackTop, kAudioPriority);
    create_game_thread(rdram, ctx, kGameThread, 3, kBootRam + 0x100, kGameStackTop, kGamePriority);
    set_args(ctx, kAudioThread);
    tc_start_thread(rdram, ctx);
    set_args(ctx, kGameThread);
    tc_start_thread(rdram, ctx);
    tc_run_idle_loop(rdram, ctx);
}

// 0x80000400: the boot entry. Sets the stack and calls main at 0x002A70F0.
//   lui sp,0x8036; lui t9,0x002A; ori t9,t9,0x70F0; jalr t9; nop; break
void boot_entry_80000400(uint8_t* rdram, GuestContext* ctx) {
    store_u32(rdram, kBootReached, 1);
    set_gpr_u32(ctx, sp, kMainStackTop);
    resolve_indirect_call(rdram, ctx, kMainRam, __FILE__, __LINE__)(rdram, ctx);
}

const CodeFunction kBootFunctions[] = {
    {boot_entry_80000400, 0x000, 0x40},
    {game_thread_80000500, 0x100, 0x100},
    {audio_thread_80000600, 0x200, 0x100},
    {build_frame_80000700, 0x300, 0x100},
};
const CodeFunction kIdleFunctions[] = {{idle_thread_002933F8, 0, kMappedSectionSize}};
const CodeFunction kMainFunctions[] = {{main_002A70F0, 0, kMappedSectionSize}};
const CodeFunction kOverlayFunctions[] = {{overlay_move_scene_80400000, 0, kOverlaySize}};

CodeSection g_sections[] = {
    {kBootRom, kBootRam, kBootSectionSize, 0, kBootFunctions, 4, nullptr, 0, 0},
    {boot_mapped_rom(kIdleRam), kIdleRam, kMappedSectionSize, 0, kIdleFunctions, 1, nullptr, 0, 1},
    {boot_mapped_rom(kMainRam), kMainRam, kMappedSectionSize, 0, kMainFunctions, 1, nullptr, 0, 2},
    {kOverlayRom, kOverlayRam, kOverlaySize, 0, kOverlayFunctions, 1, nullptr, 0, 3},
};

}  // namespace

// 0x002A70F0: main. Makes the queues, binds the VI, RSP and RDP events and
// starts the idle thread, which brings up the rest.
void main_002A70F0(uint8_t* rdram, GuestContext* ctx) {
    store_u32(rdram, kMainReached, 1);
    set_args(ctx, kViQueue, kViRing, kQueueCapacity);
    tc_create_mesg_queue(rdram, ctx);
    set_args(ctx, kAudioQueue, kAudioRing, kQueueCapacity);
    tc_create_mesg_queue(rdram, ctx);
    set_args(ctx, kSpQueue, kSpRing, kQueueCapacity);
    tc_create_mesg_queue(rdram, ctx);
    set_args(ctx, kGfxDoneQueue, kGfxDoneRing, kQueueCapacity);
    tc_create_mesg_queue(rdram, ctx);
    set_args(ctx, kAudioDoneQueue, kAudioDoneRing, kQueueCapacity);
    tc_create_mesg_queue(rdram, ctx);
    set_args(ctx, kViQueue, kViMessage, 1);
    tc_vi_set_event(rdram, ctx);
    set_args(ctx, kEventSp, kSpQueue, kSpMessage);
    tc_set_event_mesg(rdram, ctx);
    set_args(ctx, kEventDp, kGfxDoneQueue, kDpMessage);
    tc_set_event_mesg(rdram, ctx);
    create_game_thread(rdram, ctx, kIdleThread, 1, kIdleRam, kIdleStackTop, kIdlePriority);
    set_args(ctx, kIdleThread);
    tc_start_thread(rdram, ctx);
}

bool run_audio_task(uint8_t* rdram, const consoleos::OSTask* task) {
    if (task->ucode != kAudioMicrocode || task->ucode_data != kAudioMicrocodeData) return false;
    const uint32_t frame = task->data_ptr;
    const uint32_t count = task->output_buff_size / 2;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t position = frame * count + i;
        const int16_t sample = ((position / (kTonePeriod / 2)) & 1) ? -kToneAmplitude : kToneAmplitude;
        store_u16(rdram, task->output_buff + i * 2, static_cast<uint16_t>(sample));
    }
    return true;
}

recomp::GameEntry game_entry() {
    recomp::GameEntry entry;
    entry.rom_hash = kImageDigest;
    entry.internal_name = kInternalName;
    entry.display_name = "Kelvane Test Cartridge";
    entry.game_id = kGameId;
    entry.mod_game_id = "";
    entry.save_type = 0;
    entry.entrypoint_address = static_cast<uint64_t>(sign_extend32(kBootRam));
    entry.entrypoint = boot_entry_80000400;
    return entry;
}

void register_testcart() {
    recomp::register_code_sections({g_sections, sizeof(g_sections) / sizeof(g_sections[0]), 4}, {});
    recomp::register_game(game_entry());
}

}  // namespace testcart
