// The test cartridge run by the runtime, headless: a renderer that only
// records the graphics tasks the SP-task native hands it and an audio output
// that records the samples stand in for the host's. One run per child process.
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "child_case.h"
#include "child_process.h"
#include "platform/process_identity.h"
#include "shared_page.h"
#include "graphics/gbi_texels.h"
#include "graphics/normalized_scene.h"
#include "graphics/task_route.h"
#include "runtime/game/rom.h"
#include "runtime/joybus/joybus.h"
#include "runtime/natives/count_clock.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/lookup/code_sections.h"
#include "runtime/lookup/lookup_chain.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/os/threads/guest_threads.h"
#include "runtime/os/threads/thread_terminated.h"
#include "runtime/start/runtime_start.h"
#include "start_fixture.h"
#include "testcart_runtime.h"
#include "testcart/game_selection.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"

namespace {

using namespace testcart;

// The run ends when this many audio buffers have reached the output; the
// game's counters are read at that moment, on the guest thread that handed
// the buffer over (only one guest thread runs at a time), so they are exact.
constexpr int kBuffers = 24;
int g_quit_after = kBuffers;  // 0: quit at the first VI, before the game is selected
constexpr int kMaxRecordedFrames = 256;

struct Seen {
    std::atomic<int> vi_ticks;
    std::atomic<int> gfx_tasks;
    std::atomic<int> gfx_bad;
    int gfx_tasks_at_snapshot;
    int16_t vertex_x[kMaxRecordedFrames];
    std::atomic<int> audio_submits;
    std::atomic<int> audio_task_events;
    int audio_tasks_at_snapshot;
    std::atomic<int> audio_bad_samples;
    std::atomic<long> audio_samples;
    uint32_t boot, main, idle, frames, overlay_calls, overlay_loaded, audio_frames, audio_buffers, gfx_started;
    uint32_t pak_counter_at_boot, pak_counter, pak_writes, pak_crc_good, pak_ready;
    std::atomic<int> pak_callback_writes;
    uint32_t pak_last_written_counter;
    uint32_t pak_last_address;
    uint64_t count_fires;
    uint32_t tlb_calls, tlb_data;
    uint32_t in_level, paused;
    uint32_t vi_manager_setups, vi_manager_flag, vi_manager_thread, pi_dmas, audio_refused, idle_priority;
    int overlay_resolvable;
    int validate_result;
    // The same tasks on the live route: decoded scenes and the last one's shape.
    std::atomic<int> live_ok;
    std::atomic<int> live_routed;
    uint32_t live_draws, live_triangles, live_textures, live_texture_width, live_texture_height;
    int live_texture_matches;
    char live_message[256];
    char errors[1024];
};

Seen* g_seen = nullptr;

uint32_t guest_word(uint32_t address) { return load_u32(recomp::guest_memory_base(), address); }

// The renderer's side of the SP-task native: reads the list the way a
// renderer would (texture image, the moving triangle's vertex load, which
// comes first, and its first vertex's x, then the still triangles' load and
// all four triangles). It is called on the game thread that started the
// task, with the whole RDRAM, and must leave the statistics mutex free for
// the native.
std::mutex g_stats_mutex;

// The live route copies all of RDRAM, including the word the count handler's
// host thread raises outside the guest scheduler; ThreadSanitizer reports
// that copy as a race, so its run leaves the live route out.
#if defined(__SANITIZE_THREAD__)
constexpr bool kLiveRoute = false;
#else
constexpr bool kLiveRoute = true;
#endif

// A scene backend that keeps the shape of each scene it is handed.
struct LiveSceneProbe : qova::kelvane::IKelvaneRenderBackend {
    bool submit_scene(const qova::kelvane::GraphicsTaskRequest&, const qova::kelvane::NormalizedScene& scene,
                      std::string&) override {
        g_seen->live_draws = uint32_t(scene.draws.size());
        g_seen->live_triangles = qova::kelvane::scene_triangle_count(scene);
        g_seen->live_textures = uint32_t(scene.textures.size());
        if (!scene.textures.empty()) {
            const auto& t = scene.textures[0];
            g_seen->live_texture_width = t.width;
            g_seen->live_texture_height = t.height;
            // The cartridge's 16x16 RGBA16 texture, texel by texel.
            bool same = t.rgba.size() == 16 * 16 * 4;
            for (uint32_t i = 0; same && i < 16 * 16; ++i) {
                uint8_t rgba[4];
                qova::kelvane::expand_rgba5551(load_u16(recomp::guest_memory_base(), kTexture + 2 * i), rgba);
                same = std::memcmp(rgba, t.rgba.data() + 4 * i, 4) == 0;
            }
            g_seen->live_texture_matches = same ? 1 : 0;
        }
        return true;
    }
};

// Routes the task live as the renderer context's bridge would.
void route_live(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address) {
    static LiveSceneProbe probe;
    static qova::kelvane::GraphicsTaskRouter router(&probe);
    qova::kelvane::GraphicsTaskRequest r;
    r.sequence = uint64_t(g_seen->gfx_tasks.load());
    r.task_address = task_address;
    r.ucode_address = load_u32(rdram, task_address + consoleos::kTaskUcode);
    r.ucode_size = load_u32(rdram, task_address + consoleos::kTaskUcodeSize);
    r.ucode_data_address = load_u32(rdram, task_address + consoleos::kTaskUcodeData);
    r.ucode_data_size = load_u32(rdram, task_address + consoleos::kTaskUcodeDataSize);
    r.data_address = load_u32(rdram, task_address + consoleos::kTaskDataPtr);
    r.data_size = load_u32(rdram, task_address + consoleos::kTaskDataSize);
    r.rdram = rdram;
    r.rdram_size = rdram_size;
    const qova::kelvane::TaskRouteResult result = qova::kelvane::route_live_graphics_task(router, r);
    g_seen->live_routed++;
    if (result.ok) {
        g_seen->live_ok++;
    } else {
        std::snprintf(g_seen->live_message, sizeof g_seen->live_message, "%s", result.message.c_str());
    }
}

bool record_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address, std::string&) {
    const int n = g_seen->gfx_tasks.fetch_add(1);
    bool vtx = false, still = false, end = false, tex = false;
    int vertex_loads = 0, triangles = 0;
    int16_t x = 0;
    const uint32_t type = load_u32(rdram, task_address);
    const uint32_t list = load_u32(rdram, task_address + 0x30), size = load_u32(rdram, task_address + 0x34);
    // The task's range also holds the sub-lists the frame calls: the frame's
    // own list is read up to its end command.
    for (uint32_t at = list; at < list + size && !end; at += 8) {
        const uint32_t w0 = load_u32(rdram, at), w1 = load_u32(rdram, at + 4);
        switch (w0 >> 24) {
            case kG_SETTIMG: tex = (w1 == kTexture) && load_u16(rdram, kTexture) == 0xFFFF; break;
            case kG_VTX:
                if (vertex_loads++ == 0) {
                    vtx = ((w0 >> 12) & 0xFF) == kTriangleVertices;
                    x = static_cast<int16_t>(load_u16(rdram, w1));
                } else {
                    still = ((w0 >> 12) & 0xFF) == kStillVertexCount && w1 == kStillVertices;
                }
                break;
            case kG_TRI1: ++triangles; break;
            case kG_ENDDL: end = true; break;
            default: break;
        }
    }
    const bool on_game_thread = consoleos::current_guest_thread() == kGameThread;
    const bool stats_free = g_stats_mutex.try_lock();
    if (stats_free) g_stats_mutex.unlock();
    if (type != consoleos::kGraphicsTaskType || task_address != kGfxTask || rdram_size != kGuestRdramSize ||
        !on_game_thread || !stats_free || !vtx || !still || vertex_loads != 2 || triangles != 4 || !end || !tex) {
        g_seen->gfx_bad++;
    }
    if (n < kMaxRecordedFrames) g_seen->vertex_x[n] = x;
    // Every eighth frame: under the sanitizers a live task (a copy of all of
    // RDRAM) outlasts a few VI periods, and a game thread that never waits
    // for its VI message would keep the idle thread from ever running.
    if (kLiveRoute && n % 8 == 0) route_live(rdram, rdram_size, task_address);
    return true;
}

void snapshot_game_counters() {
    g_seen->boot = guest_word(kBootReached);
    g_seen->main = guest_word(kMainReached);
    g_seen->idle = guest_word(kIdleStarted);
    g_seen->frames = guest_word(kFrames);
    g_seen->overlay_calls = guest_word(kOverlayCalls);
    g_seen->overlay_loaded = guest_word(kOverlayLoaded);
    g_seen->audio_frames = guest_word(kAudioFrames);
    g_seen->audio_buffers = guest_word(kAudioBuffers);
    g_seen->gfx_started = guest_word(kGfxTasks);
    g_seen->gfx_tasks_at_snapshot = g_seen->gfx_tasks.load();
    g_seen->pak_counter_at_boot = guest_word(kPakCounterAtBoot);
    g_seen->pak_counter = guest_word(kPakCounter);
    g_seen->pak_writes = guest_word(kPakWrites);
    g_seen->pak_crc_good = guest_word(kPakCrcGood);
    g_seen->pak_ready = guest_word(kPakReady);
    g_seen->tlb_calls = guest_word(kTlbCalls);
    g_seen->tlb_data = guest_word(kTlbData);
    g_seen->in_level = load_u8(recomp::guest_memory_base(), game_addresses::kInLevelByte);
    g_seen->paused = guest_word(game_addresses::kPauseWord);
    g_seen->vi_manager_setups = guest_word(kViManagerSetups);
    g_seen->vi_manager_flag = guest_word(0x800D30D0u);
    g_seen->vi_manager_thread = guest_word(0x800D30D4u);
    g_seen->pi_dmas = guest_word(kPiDmas);
    g_seen->audio_refused = guest_word(kAudioRefused);
    g_seen->idle_priority = guest_word(kIdleThread + 0x04);
    g_seen->audio_tasks_at_snapshot = g_seen->audio_task_events.load();
}

// The controller and its pak, as the host would present them: button A is
// held for four frames from the fourth on, the stick is half right, and the
// pak's block 0 starts with the counter 41. The buttons are sampled on both
// SI transfers of a frame (the one to the PIF and the read-back).
constexpr uint32_t kHeldFrom = 4, kHeldReads = 4, kCounterInPak = 41;
int g_input_reads = 0;  // only the running guest thread reads the controller
uint8_t g_pak[0x8000];

bool device_info(int32_t channel, recomp::PifDeviceInfo* info) {
    info->present = channel == 0;
    info->pak_present = channel == 0;
    return true;
}

bool read_input(int32_t, uint16_t* buttons, float* x, float* y) {
    const int frame = (++g_input_reads + 1) / 2;  // two samples per frame
    *buttons = (frame >= int(kHeldFrom) && frame < int(kHeldFrom + kHeldReads)) ? kButtonA : 0;
    *x = 0.5f;
    *y = 0.0f;
    return true;
}

bool read_pak(int32_t, uint32_t address, uint8_t* data, uint32_t length) {
    std::memcpy(data, g_pak + address, length);
    return true;
}

bool write_pak(int32_t, uint32_t address, const uint8_t* data, uint32_t length) {
    std::memcpy(g_pak + address, data, length);
    g_seen->pak_last_address = address;
    g_seen->pak_last_written_counter =
        (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
    g_seen->pak_callback_writes++;
    return true;
}

// Every audio task the SP-task native runs is counted.
void count_audio_event(uint32_t counter, uint64_t amount) {
    if (counter == 0) g_seen->audio_task_events += static_cast<int>(amount);
}

// A buffer counts as taken once its samples reached submit_samples.
void submit_samples(const int16_t* samples, uint32_t count) {
    if (recomp::exit_requested()) return;
    testcart_runtime::buffer_taken();
    if (++g_seen->audio_submits == g_quit_after) {
        snapshot_game_counters();
        recomp::quit_game();
    }
    g_seen->audio_samples += count;
    for (uint32_t i = 0; i < count; ++i) {
        // The buffer in the runtime's memory, whose words hold their halves
        // swapped: the guest's left sample of a frame is the second here.
        const int16_t level = (i & 1) ? kLeftToneAmplitude : kRightToneAmplitude;
        if (samples[i] != level && samples[i] != -level) {
            if (g_seen->audio_bad_samples++ == 0) std::fprintf(stderr, "bad submit %d sample %u value %d\n", g_seen->audio_submits.load(), i, samples[i]);
        }
    }
}

void on_vi() {
    if (++g_seen->vi_ticks != 1) return;
    if (g_quit_after == 0) {
        recomp::quit_game();
    } else {
        recomp::begin_game(kGameId, "");
    }
}

void on_error(const char* text) {
    std::strncat(g_seen->errors, text, sizeof(g_seen->errors) - std::strlen(g_seen->errors) - 1);
    recomp::quit_game();
}

int run_game() {
    const auto folder = std::filesystem::temp_directory_path() / ("kv-testcart-" + std::to_string(platform::current_process_id()));
    std::filesystem::create_directories(folder);
    g_seen->validate_result = static_cast<int>(testcart_runtime::prepare(folder));
    g_pak[3] = kCounterInPak;  // big-endian word at block 0
    testcart_runtime::Hooks hooks;
    hooks.pif.device_info = device_info;
    hooks.pif.read_input = read_input;
    hooks.pif.read_pak = read_pak;
    hooks.pif.write_pak = write_pak;
    hooks.renderer = {record_graphics_task, &g_stats_mutex};
    hooks.audio = testcart_runtime::audio_output_double(count_audio_event);
    hooks.submit_samples = submit_samples;
    hooks.on_vi = on_vi;
    hooks.on_error = on_error;
    testcart_runtime::start(hooks);

    g_seen->overlay_resolvable = recomp::find_loaded_function(kOverlayRam) != nullptr;
    g_seen->count_fires = recomp::guest_count_clock().fire_count();
    std::filesystem::remove_all(folder);
    return 0;
}

int run_in_child(int quit_after = kBuffers) {
    g_quit_after = quit_after;
    return ::run_in_child_for(60, run_game);  // a hang ends the child
}

class TestCartridge : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = std::make_unique<kvtest::SharedPage<Seen>>();
        g_seen = page_->get();
        ASSERT_NE(g_seen, nullptr);
    }
    void TearDown() override {
        g_seen = nullptr;
        page_.reset();
    }

private:
    std::unique_ptr<kvtest::SharedPage<Seen>> page_;
};

#ifndef KV_TESTCART_CYCLES
TEST_F(TestCartridge, RunsTheMainRoadAndQuits) {
    ASSERT_EQ(run_in_child(), 0);
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->validate_result, 0);  // the built image passes the cartridge check
    // Boot at 0x80000400, main through 0x002A70F0, the idle thread at
    // 0x002933F8, which lowered itself to the idle priority and idles.
    EXPECT_EQ(g_seen->boot, 1u);
    EXPECT_EQ(g_seen->main, 1u);
    EXPECT_EQ(g_seen->idle, 1u);
    EXPECT_EQ(g_seen->idle_priority, uint32_t(kIdleLoopPriority));
    // Main created the VI manager: its set-up routine at 0x002BB928 ran once
    // and its records are in guest memory.
    EXPECT_EQ(g_seen->vi_manager_setups, 1u);
    EXPECT_EQ(g_seen->vi_manager_flag, 1u);
    EXPECT_EQ(g_seen->vi_manager_thread, 0x80146850u);
    // One VI message per frame reached the game thread; each frame's number
    // reached the audio thread, whose buffer went to the AI before the frame's
    // graphics task started.
    EXPECT_GE(g_seen->vi_ticks.load(), kBuffers);
    EXPECT_EQ(g_seen->frames, uint32_t(kBuffers));
    EXPECT_EQ(g_seen->audio_frames, uint32_t(kBuffers));
    EXPECT_EQ(g_seen->audio_buffers + 1, uint32_t(kBuffers));  // the last one is being handed over
    EXPECT_EQ(g_seen->gfx_started + 1, uint32_t(kBuffers));
    // The overlay, the texture and the TLB page came in by PI DMA, each
    // completion message reached the game; the overlay was called through a
    // pointer every frame.
    EXPECT_EQ(g_seen->pi_dmas, 3u);
    EXPECT_EQ(g_seen->overlay_loaded, 1u);
    EXPECT_EQ(g_seen->overlay_resolvable, 1);
    EXPECT_EQ(g_seen->overlay_calls, uint32_t(kBuffers));
    // Every display list that arrived was well formed, and the scene moved.
    EXPECT_EQ(g_seen->gfx_tasks_at_snapshot, kBuffers - 1);  // each reached the renderer before the start returned
    EXPECT_EQ(g_seen->gfx_bad.load(), 0);
    EXPECT_EQ(g_seen->vertex_x[1] - g_seen->vertex_x[0], 4);
    EXPECT_EQ(g_seen->vertex_x[0], -76 + 20 - 40);  // frame 1, half the stick (40 / 2), left corner
    // Frames also decoded on the live route: the frame's nine triangles (the
    // moving one, the three still ones, the world's pillar of two, the
    // weapon's one and the depth square's two, in three draws) and the
    // cartridge's texture.
    if (kLiveRoute) {
        EXPECT_GE(g_seen->live_routed.load(), 3);
        EXPECT_EQ(g_seen->live_ok.load(), g_seen->live_routed.load()) << g_seen->live_message;
        EXPECT_EQ(g_seen->live_draws, 3u);
        EXPECT_EQ(g_seen->live_triangles, 9u);
        EXPECT_GE(g_seen->live_textures, 1u);
        EXPECT_EQ(g_seen->live_texture_width, 16u);
        EXPECT_EQ(g_seen->live_texture_height, 16u);
        EXPECT_EQ(g_seen->live_texture_matches, 1);
    }
    // The controller was read by SI every frame; the pak start-up handshake
    // passed, the counter was read back at boot, and each frame with A held
    // wrote the next counter through the joybus with a matching data CRC.
    EXPECT_EQ(g_seen->pak_ready, 1u);
    EXPECT_EQ(g_seen->pak_counter_at_boot, kCounterInPak);
    EXPECT_EQ(g_seen->pak_writes, kHeldReads);
    EXPECT_EQ(g_seen->pak_callback_writes.load(), int(kHeldReads));
    EXPECT_EQ(g_seen->pak_last_written_counter, kCounterInPak + kHeldReads);
    EXPECT_EQ(g_seen->pak_last_address, 0u);
    EXPECT_EQ(g_seen->pak_counter, kCounterInPak + kHeldReads);
    EXPECT_EQ(g_seen->pak_crc_good, 1 + kHeldReads);
    // The host's "in play" words, as the game writes them.
    EXPECT_EQ(g_seen->in_level, 1u);
    EXPECT_EQ(g_seen->paused, 0u);
    // The page mapped through the TLB ran every frame and read its own bytes.
    EXPECT_EQ(g_seen->tlb_calls, uint32_t(kBuffers));
    EXPECT_EQ(g_seen->tlb_data, kTlbDataRam);  // the image tool's word for that address
    // The count timer fired and re-armed itself.
    EXPECT_GT(g_seen->count_fires, 3u);
    // Audio tasks mixed the tone; every buffer reached the audio output whole.
    EXPECT_EQ(g_seen->audio_submits.load(), kBuffers);
    EXPECT_EQ(g_seen->audio_tasks_at_snapshot, kBuffers);  // each ran in the SP-task native
    EXPECT_EQ(g_seen->audio_refused, 0u);
    EXPECT_EQ(g_seen->audio_samples.load(), long(kBuffers) * kAudioSamples);
    EXPECT_EQ(g_seen->audio_bad_samples.load(), 0);
}

#else
// Start and quit, a hundred times, each in its own process, quitting at
// different points of the run: before the game is selected, at the first
// buffer, and a few frames in.
TEST_F(TestCartridge, HundredStartQuitCyclesWithoutAHang) {
    for (int cycle = 0; cycle < 100; ++cycle) {
        std::memset(static_cast<void*>(g_seen), 0, sizeof(Seen));
        const int quit_after = cycle % 4;
        ASSERT_EQ(run_in_child(quit_after), 0) << "cycle " << cycle;
        // A child that runs the case again passes the cycles before its own.
        if (kvtest::is_child_case()) continue;
        ASSERT_STREQ(g_seen->errors, "") << "cycle " << cycle;
        if (quit_after > 0) {
            ASSERT_EQ(g_seen->frames, uint32_t(quit_after)) << "cycle " << cycle;
        } else {
            ASSERT_EQ(g_seen->boot, 0u) << "cycle " << cycle;
        }
    }
}
#endif

}  // namespace
