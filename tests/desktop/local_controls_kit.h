#pragma once
// What the local controls sample's tests share: a hand-driven presentation
// clock, the process's block name, a read-only copy of a block as an outside
// tool reads it, and a player sample with every field set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "child_process.h"
#include "desktop/local_controls_sample.h"
#include "desktop/presentation_clock.h"
#include "input/local_player_sample.h"
#include "platform/process_identity.h"
#include "platform/shared_memory.h"

namespace {
using namespace qova::kelvane::recomp;

constexpr int64_t kSecond = 1000000000;

// The hand-driven presentation clock.
int64_t g_now = 7 * kSecond;
inline void use_fake_clock() {
    PresentationClock clock;
    clock.now_ns = [] { return g_now; };
    clock.sleep_ms = [](int64_t ms) { g_now += ms * 1000000; };
    set_presentation_clock(clock);
}

inline std::string own_block_name() { return local_controls_block_name(platform::current_process_id()); }

struct BlockCopy {
    uint64_t sequence = 0;
    uint32_t json_length = 0;
    char magic[4] = {};
    std::string text;       // up to the first zero
    bool zero_after = false;  // the byte after json_length bytes is 0
};

// Reads the block at `name` (mapped for reading only, as an outside tool does).
inline bool read_block(const std::string& name, BlockCopy& out) {
    platform::SharedMemoryRegion region;
    platform::SharedMemoryFailure failure;
    if (!region.open_read_only(name, kLocalControlsBlockBytes, failure)) return false;
    const uint8_t* b = region.data();
    std::memcpy(&out.sequence, b, 8);
    std::memcpy(&out.json_length, b + 8, 4);
    std::memcpy(out.magic, b + 12, 4);
    out.text = std::string(reinterpret_cast<const char*>(b + 16), strnlen(reinterpret_cast<const char*>(b + 16), 2048));
    out.zero_after = out.json_length < 2048 && b[16 + out.json_length] == 0;
    return true;
}

// A player sample with every field set, and a late pose to go with it.
inline void fill_player_sample() {
    LocalPlayerSample& s = local_player_sample();
    std::lock_guard lock(s.mutex());
    s.view.valid = 1;
    s.view.actor = 0x80123450;
    s.view.completed = 41;
    s.view.continuity = 3;
    s.view.time = 6500000000;
    s.view.period = 33333333;
    s.view.work = 125000;
    s.view.origin[0] = 10.5f;
    s.view.origin[1] = -2.25f;
    s.view.origin[2] = 300.0f;
    s.view.yaw = 1.5f;
    s.view.pitch = -0.25f;
    s.view.applied_input = 17;
    s.input_epoch = 4;
    s.input = 18;
    s.yaw_total = 0.125;
    s.pitch_total = -0.0625;
    s.begins = 42;
    s.checks = 9;
    s.errors = 1;
}

inline PlayerViewPrediction fixture_prediction() {
    PlayerViewPrediction p;
    p.render_valid = true;
    p.render_view[4] = 0.0f;
    p.render_view[5] = 1.0f;
    p.render_view[6] = 0.0f;
    p.render_view[12] = 11.0f;
    p.render_view[13] = -2.0f;
    p.render_view[14] = 299.5f;
    p.late_yaw = 0.5f;
    p.late_pitch = -0.125f;
    p.render_input = 18;
    p.render_player_update = 41;
    return p;
}

const char* const kKeyOrder[] = {
    "schema", "ns", "generation", "presentations", "begins", "completed", "period_ns", "work_ns", "player_ns",
    "actor", "valid", "continuity", "input_epoch", "input", "applied", "yaw_total", "pitch_total", "yaw", "pitch",
    "render_player_update", "render_input", "late_yaw", "late_pitch", "render_valid", "up", "player_origin",
    "render_origin", "checks", "errors", "xr_sequence", "xr_space_epoch", "xr_target_time", "xr_pose_ns",
    "xr_head_valid", "xr_hand_valid", "xr_head", "xr_grip"};

inline void in_child(const std::function<void()>& body) { EXPECT_EQ(run_in_child(body), 0); }

}  // namespace
