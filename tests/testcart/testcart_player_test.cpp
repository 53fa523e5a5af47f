// The test cartridge's players run by the runtime, headless, with the real
// player hooks: a scripted look source hands the hooks look input through the
// local player sample as the renderer does, each graphics task goes through
// the OpenGL backend's recording (no window), and the controller reads ask
// for the controllable player as the host's input callback does, with a few
// frames paused in the middle. One run in a child process.
#include <gtest/gtest.h>


#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>

#include "environment_values.h"
#include "child_process.h"
#include "platform/process_identity.h"
#include "shared_page.h"
#include "game/hooks/hook_input_sources.h"
#include "game/hooks/player_view_slots.h"
#include "game/hooks/task_game_view_reader.h"
#include "graphics/task_route.h"
#include "input/local_player_sample.h"
#include "render/gl_backend.h"
#include "render/gl_window.h"
#include "runtime/joybus/joybus.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/start/runtime_start.h"
#include "start_fixture.h"
#include "testcart_runtime.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"

namespace {

using namespace testcart;
using namespace game_addresses;
namespace rc = qova::kelvane::recomp;

constexpr int kBuffers = 40;                   // the run ends at this many audio buffers
constexpr int kPausedFrom = 12, kPausedTo = 18;  // controller reads (frames) with the game paused
constexpr double kYawStep = 0.01, kPitchStep = 0.004;

struct Seen {
    std::atomic<int> tasks, bad_tasks, substitute_draws, weapon_tasks, presented_player;
    std::atomic<int> controllable_playing, controllable_paused, reads_playing, reads_paused;
    std::atomic<int> looks, unpaused_updates;
    int steps_at_snapshot;
    float yaw, pitch, second_yaw, second_pitch, second_x;
    uint32_t slot_actor, slot_list, frames;
    float slot_matrix[16], view_matrix[16];
    uint64_t taken_epoch, taken_input, applied_epoch, applied_input;
    double taken_yaw, applied_yaw, taken_pitch, applied_pitch;
    char errors[512];
};
Seen* g_seen = nullptr;

uint8_t* guest() { return recomp::guest_memory_base(); }
float guest_float(uint32_t a) {
    const uint32_t w = load_u32(guest(), a);
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// The renderer's look sampling, scripted: one look input of fixed size per
// player update, handed over through the local player sample.
rc::LookInputSample scripted_look() {
    rc::LocalPlayerSample& sample = rc::local_player_sample();
    sample.add_look(kYawStep, kPitchStep, false);
    rc::LookInputSample s;
    const rc::LookTotals t = sample.take_look(s.yaw_delta, s.pitch_delta);
    s.device_kind = 0;
    s.look_active = t.look_active;
    s.input_epoch = t.input_epoch;
    s.look_sample_count = t.input;
    s.yaw_total = t.yaw_total;
    s.pitch_total = t.pitch_total;
    g_seen->looks++;
    if (load_u32(guest(), kPauseWord) == 0) g_seen->unpaused_updates++;
    return s;
}
uint8_t no_switch() { return 0; }

// Each task through the backend's own task path into its recording.
std::mutex g_stats_mutex;
bool record_graphics_task(uint8_t* rdram, uint64_t rdram_size, uint32_t task_address, std::string& error) {
    g_seen->tasks++;
    qova::kelvane::GraphicsTaskRequest request;
    request.task_address = task_address;
    request.ucode_data_address = load_u32(rdram, task_address + consoleos::kTaskUcodeData);
    request.ucode_data_size = load_u32(rdram, task_address + consoleos::kTaskUcodeDataSize);
    request.data_address = load_u32(rdram, task_address + consoleos::kTaskDataPtr);
    request.data_size = load_u32(rdram, task_address + consoleos::kTaskDataSize);
    request.rdram = rdram;
    request.rdram_size = rdram_size;
    rc::OpenGlFast3DBackend backend(nullptr, uint64_t(g_seen->tasks.load()));
    // What the game side hands the renderer with the task: the frame flags,
    // the published view of the task's list and the player's weapon.
    backend.set_game_view(rc::read_task_game_view(rdram, rdram_size, request.data_address, request.data_size));
    qova::kelvane::GraphicsTaskRouter router(&backend);
    const qova::kelvane::TaskRouteResult result = qova::kelvane::route_raw_graphics_task(router, request, backend);
    if (!result.ok) {
        if (g_seen->bad_tasks++ == 0) std::snprintf(g_seen->errors, sizeof(g_seen->errors), "%s", result.message.c_str());
        return true;
    }
    int marked = 0;
    for (const auto& state : backend.recording().draw_states()) marked += state.captured_list_marker != 0;
    g_seen->substitute_draws += marked;
    g_seen->weapon_tasks += marked > 0;
    g_seen->presented_player += backend.presentation().actor == kPlayerActor;
    (void)error;
    return true;
}

void snapshot() {
    g_seen->yaw = guest_float(kPlayerActor + player_actor::kYaw);
    g_seen->pitch = guest_float(kPlayerActor + player_actor::kPitch);
    g_seen->second_yaw = guest_float(kSecondActor + player_actor::kYaw);
    g_seen->second_pitch = guest_float(kSecondActor + player_actor::kPitch);
    g_seen->second_x = guest_float(kSecondActor + player_actor::kPosition);
    g_seen->frames = load_u32(guest(), kPlayerFrames);
    g_seen->steps_at_snapshot = g_seen->unpaused_updates.load();
    const rc::PlayerViewSnapshot slot = rc::find_player_view_snapshot(kDisplayList, kFrameListsEnd - kDisplayList);
    g_seen->slot_actor = slot.actor;
    g_seen->slot_list = slot.weapon_display_list;
    std::copy(std::begin(slot.view_matrix), std::end(slot.view_matrix), g_seen->slot_matrix);
    for (uint32_t i = 0; i < 16; ++i) g_seen->view_matrix[i] = guest_float(kPlayerView + player_view_record::kMatrix + 4 * i);
    rc::LocalPlayerSample& s = rc::local_player_sample();
    std::lock_guard lock(s.mutex());
    g_seen->taken_epoch = s.taken.epoch;
    g_seen->taken_input = s.taken.input;
    g_seen->taken_yaw = s.taken.yaw_total;
    g_seen->taken_pitch = s.taken.pitch_total;
    g_seen->applied_epoch = s.applied.epoch;
    g_seen->applied_input = s.applied.input;
    g_seen->applied_yaw = s.applied.yaw_total;
    g_seen->applied_pitch = s.applied.pitch_total;
}

// The host's input callback: the game's in-gameplay words and the noted
// player decide whether the pad steers the player. Some reads pause the game.
int g_reads = 0;
bool device_info(int32_t channel, recomp::PifDeviceInfo* info) {
    info->present = channel == 0;
    info->pak_present = false;
    return true;
}
bool read_input(int32_t, uint16_t* buttons, float* x, float* y) {
    const int frame = (++g_reads + 1) / 2;  // two samples per frame
    if (load_u8(guest(), kInLevelByte) == 1) {
        store_u32(guest(), kPauseWord, (frame >= kPausedFrom && frame < kPausedTo) ? 1 : 0);
        const bool in_gameplay = load_u8(guest(), kInLevelByte) == 1 && load_u32(guest(), kPauseWord) == 0 &&
                                 load_u32(guest(), kMenuListWord) == 0;
        const bool controllable = rc::local_player_controllable(guest(), in_gameplay);
        if (in_gameplay) {
            g_seen->reads_playing++;
            g_seen->controllable_playing += controllable;
        } else {
            g_seen->reads_paused++;
            g_seen->controllable_paused += controllable;
        }
    }
    *buttons = 0;
    *x = 0.5f;  // the game's own turning would follow this stick
    *y = 0.5f;
    return true;
}

std::atomic<int> g_submits{0};
void submit_samples(const int16_t*, uint32_t) {
    if (recomp::exit_requested()) return;
    testcart_runtime::buffer_taken();
    if (++g_submits == kBuffers) {
        snapshot();
        recomp::quit_game();
    }
}
void on_vi() {
    static int ticks = 0;
    if (++ticks == 1) recomp::begin_game(kGameId, "");
}
void on_error(const char* text) {
    std::strncat(g_seen->errors, text, sizeof(g_seen->errors) - std::strlen(g_seen->errors) - 1);
    recomp::quit_game();
}

int run_game() {
    const auto folder = std::filesystem::temp_directory_path() / ("kv-testcart-player-" + std::to_string(platform::current_process_id()));
    std::filesystem::create_directories(folder);
    kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", folder / "port-options.json");
    ::recomp::reload_launch_environment();
    if (static_cast<int>(testcart_runtime::prepare(folder, false)) != 0) return 2;
    rc::presenter_state().independent_presentation = true;  // tasks are recorded, not drawn
    rc::local_player_sample().set_look_active(true);
    rc::set_player_hook_input_sources({scripted_look, no_switch});
    testcart_runtime::Hooks hooks;
    hooks.pif.device_info = device_info;
    hooks.pif.read_input = read_input;
    hooks.renderer = {record_graphics_task, &g_stats_mutex};
    hooks.audio = testcart_runtime::audio_output_double([](uint32_t, uint64_t) {});
    hooks.submit_samples = submit_samples;
    hooks.on_vi = on_vi;
    hooks.on_error = on_error;
    testcart_runtime::start(hooks);
    std::filesystem::remove_all(folder);
    return 0;
}

TEST(TestCartridgePlayer, LookReachesThePlayerAndItsViewIsPublished) {
    kvtest::SharedPage<Seen> page;
    ASSERT_NE(page.get(), nullptr);
    g_seen = page.get();
    const int status = ::run_in_child_for(60, run_game);
    ASSERT_EQ(status, 0) << status;
    EXPECT_STREQ(g_seen->errors, "");
    EXPECT_EQ(g_seen->bad_tasks.load(), 0);
    ASSERT_GT(g_seen->frames, uint32_t(kPausedTo));

    // Yaw and pitch reach the player, one look step per unpaused update (the
    // game's own stick turning, slower and of another size, did not run).
    const int steps = g_seen->steps_at_snapshot;
    EXPECT_GT(steps, 0);
    EXPECT_EQ(steps + (kPausedTo - kPausedFrom), int(g_seen->frames));  // paused updates did not turn
    EXPECT_NEAR(g_seen->yaw, std::fmod(steps * kYawStep, 6.2831855), 1e-3);
    EXPECT_NEAR(g_seen->pitch, std::fmin(steps * kPitchStep, 1.2), 1e-3);
    // ...and never the second actor.
    EXPECT_EQ(g_seen->second_yaw, 0.0f);
    EXPECT_EQ(g_seen->second_pitch, 0.0f);
    EXPECT_EQ(g_seen->second_x, 300.0f);

    // The applied group follows the taken one.
    EXPECT_EQ(g_seen->applied_epoch, g_seen->taken_epoch);
    EXPECT_EQ(g_seen->applied_input, g_seen->taken_input);
    EXPECT_DOUBLE_EQ(g_seen->applied_yaw, g_seen->taken_yaw);
    EXPECT_DOUBLE_EQ(g_seen->applied_pitch, g_seen->taken_pitch);

    // Slot 0 holds the player's view, the view the game built.
    EXPECT_EQ(g_seen->slot_actor, kPlayerActor);
    EXPECT_EQ(g_seen->slot_list, kWeaponList);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g_seen->slot_matrix[i], g_seen->view_matrix[i]) << i;
    // The view matrix: columns 0, 1 and 3 (the camera's axes) orthogonal.
    auto column_dot = [&](int a, int b) {
        double d = 0;
        for (int r = 0; r < 3; ++r) d += double(g_seen->view_matrix[r * 4 + a]) * g_seen->view_matrix[r * 4 + b];
        return d;
    };
    EXPECT_NEAR(column_dot(0, 1), 0.0, 1e-5);
    EXPECT_NEAR(column_dot(0, 3), 0.0, 1e-5);
    EXPECT_NEAR(column_dot(1, 3), 0.0, 1e-5);

    // The recording marks the weapon sub-list's draws (its one triangle) as
    // the substitute in every frame drawn while the player was published.
    EXPECT_GT(g_seen->weapon_tasks.load(), 0);
    EXPECT_EQ(g_seen->substitute_draws.load(), g_seen->weapon_tasks.load());
    EXPECT_EQ(g_seen->presented_player.load(), g_seen->weapon_tasks.load());
    EXPECT_LT(g_seen->weapon_tasks.load(), g_seen->tasks.load());  // not in the paused frames

    // Paused reads never find the player controllable; playing ones do.
    EXPECT_GT(g_seen->reads_paused.load(), 0);
    EXPECT_EQ(g_seen->controllable_paused.load(), 0);
    EXPECT_GT(g_seen->controllable_playing.load(), 0);
    g_seen = nullptr;
}

}  // namespace
