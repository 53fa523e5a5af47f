// The test cartridge's pause menus run headless by the runtime for 600
// frames, with scripted buttons: the variant A menu opened by Start, PC
// OPTIONS opened and every page walked with values changed, the menu left
// and closed; then the variant B menu (D-pad up) the same way. The host's
// input callback is played by the controller read, which refreshes the menu
// first, as the host's does. One run in a child process.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "child_case.h"
#include "child_process.h"
#include "environment_values.h"
#include "read_file.h"
#include "shared_page.h"
#include "game/menu/pc_options_natives.h"
#include "render/label_font.h"
#include "options/options_file.h"
#include "options/options_store.h"
#include "runtime/game/rom.h"
#include "runtime/joybus/joybus.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/game_addresses.h"
#include "runtime/memory/guest_memory.h"
#include "runtime/natives/native_hooks.h"
#include "runtime/start/runtime_start.h"
#include "start_fixture.h"
#include "testcart/testcart_game.h"
#include "testcart/testcart_layout.h"
#include "testcart/testcart_menu.h"
#include "testcart_runtime.h"

namespace {

using namespace testcart;
namespace tm = testcart::menu;

constexpr int kRunFrames = 600;
constexpr uint32_t kScriptStart = 10;  // the first frame of the script
constexpr uint32_t kStepFrames = 4;    // two frames pressed, two released

// U up, D down, A, B, S Start, P D-pad up, . nothing. The focus stays on
// its row across pages.
//   Variant A: Start; six rows down to PC OPTIONS; A opens it (focus on row 3).
//   Row 0 DISPLAY OPTIONS: A, A (RESOLUTION), B.
//   Row 1 CONTROLS: A; row 4 KEYBOARD SETUP: A; NEXT PAGE: A; B; row 3 STICK
//   RESPONSE: A; row 0 CURVE: A; B; B.
//   Row 2 INPUT DEVICES: A; row 0 CONTROLLER: A, A (PAD SENS X), B; row 1 MOUSE: A, B; B.
//   Row 3 MODELS: A; row 4 VR: A; row 4 MORE VR OPTIONS: A; row 1 TURN SPEED: A; B; B.
//   Row 5 BACK: A leaves PC OPTIONS; Start closes the menu.
//   Variant B: D-pad up; six rows down to PC OPTIONS; A opens it (focus on
//   row 2, INPUT DEVICES): A; B; B leaves; B closes the menu.
constexpr const char* kScript =
    "S" "DDDDDD" "A"
    "UUU" "AAB"
    "D" "A" "DDD" "A" "A" "B" "U" "A" "UUU" "A" "B" "B"
    "DD" "A" "UU" "AAB" "D" "AB" "B"
    "DD" "A" "D" "A" "A" "UUU" "A" "B" "B"
    "DDDD" "A" "S"
    "..P" "DDDDDD" "A" "A" "B" "B" "B";

struct Seen {
    char log[kRunFrames][kDrawLogEntries][32];
    uint32_t drawn[kRunFrames];       // texts in the frame's draw log
    uint32_t bars[kRunFrames];        // rows the frame drew
    uint32_t unreadable[kRunFrames];  // rows whose texture does not read as their text, or out of place
    uint32_t open_menu[kRunFrames];
    uint32_t live_blocks_max;
    uint32_t live_blocks, bad_frees, freed_nodes, pool_overflows, pool_high_water, teardowns, allocations;
    uint32_t marked_frames;
    int frames;
    char errors[1024];
};
Seen* g_seen = nullptr;
uint8_t g_pak[0x8000];
std::mutex g_stats_mutex;

uint32_t counter(uint32_t offset) { return load_u32(recomp::guest_memory_base(), kMenuCounters + offset); }

// The rows the frame drew, each read back from its texture cell by cell in
// the program's font: false when a row's texture does not show its logged
// text (in its colours: the mark's for a "> " row) or the rows are not in
// order down the frame.
uint32_t unreadable_rows(uint8_t* rdram, uint32_t bars) {
    namespace font = qova::kelvane::recomp;
    uint32_t wrong = 0;
    int32_t previous_bottom = 0;
    for (uint32_t b = 0; b < bars; ++b) {
        const uint32_t record = kRowBars + 16 * b;
        const uint32_t length = load_u32(rdram, record + tm::kBarLength);
        const int32_t top = static_cast<int32_t>(load_u32(rdram, record + tm::kBarTop));
        const uint32_t colours = load_u32(rdram, record + tm::kBarColours);
        const uint32_t texture = load_u32(rdram, record + tm::kBarTexture);
        char logged[32] = {};
        for (uint32_t i = 0; i < 31; ++i) logged[i] = static_cast<char>(load_u8(rdram, kDrawLog + 32 * b + i));
        const bool marked = std::strncmp(logged, "> ", 2) == 0;
        const uint16_t bar = marked ? kMenuBarMarked : kMenuBarPlain, ink = marked ? kMenuInkMarked : kMenuInkPlain;
        bool ok = colours == (uint32_t(bar) << 16 | ink) && length == std::strlen(logged) && top >= previous_bottom &&
                  top + kMenuBarHeight <= 240;
        previous_bottom = top + kMenuBarHeight;
        for (uint32_t y = 0; ok && y < kMenuTextureHeight; ++y) {
            for (uint32_t x = 0; ok && x < kMenuTextureWidth; ++x) {
                const uint16_t texel = load_u16(rdram, texture + 2 * (y * kMenuTextureWidth + x));
                const int32_t column = static_cast<int32_t>(x) - kMenuTextInset;
                const uint32_t cell = column < 0 ? ~0u : static_cast<uint32_t>(column) / kMenuGlyphPitch;
                const uint32_t dx = column < 0 ? 0 : static_cast<uint32_t>(column) % kMenuGlyphPitch;
                const bool lit = cell < length && dx < font::kLabelGlyphColumns &&
                                 (font::label_glyph_row(static_cast<unsigned char>(logged[cell]), y) & (0x10u >> dx));
                ok = texel == (lit ? ink : bar);
            }
        }
        if (!ok) ++wrong;
    }
    return wrong;
}

uint16_t scripted_buttons(uint32_t frame, float* stick_y) {
    *stick_y = 0.0f;
    if (frame < kScriptStart) return 0;
    const uint32_t step = (frame - kScriptStart) / kStepFrames;
    if (step >= std::strlen(kScript) || (frame - kScriptStart) % kStepFrames >= 2) return 0;
    switch (kScript[step]) {
    case 'U': *stick_y = 1.0f; return 0;
    case 'D': *stick_y = -1.0f; return 0;
    case 'A': return kButtonA;
    case 'B': return kMenuButtonB;
    case 'S': return kMenuButtonStart;
    case 'P': return kMenuButtonDpadUp;
    default: return 0;
    }
}

bool device_info(int32_t channel, recomp::PifDeviceInfo* info) {
    info->present = channel == 0;
    info->pak_present = channel == 0;
    return true;
}
bool read_input(int32_t, uint16_t* buttons, float* x, float* y) {
    uint8_t* rdram = recomp::guest_memory_base();
    qova::kelvane::recomp::pc_options_refresh(rdram);  // as the host's input callback does
    *x = 0.0f;
    *buttons = scripted_buttons(load_u32(rdram, kFrames), y);
    return true;
}
bool read_pak(int32_t, uint32_t address, uint8_t* data, uint32_t length) {
    std::memcpy(data, g_pak + address, length);
    return true;
}
bool write_pak(int32_t, uint32_t address, const uint8_t* data, uint32_t length) {
    std::memcpy(g_pak + address, data, length);
    return true;
}
bool accept_graphics_task(uint8_t*, uint64_t, uint32_t, std::string&) { return true; }

// One buffer per frame, handed over after the frame's menu was drawn: the
// frame's draw log is read here (only one guest thread runs at a time).
void submit_samples(const int16_t*, uint32_t) {
    if (recomp::exit_requested()) return;
    testcart_runtime::buffer_taken();
    uint8_t* rdram = recomp::guest_memory_base();
    const int n = g_seen->frames++;
    g_seen->live_blocks_max = std::max(g_seen->live_blocks_max, counter(tm::kLiveBlocks));
    if (n < kRunFrames) {
        g_seen->open_menu[n] = counter(tm::kOpenMenu);
        const uint32_t drawn = g_seen->open_menu[n] ? std::min(counter(tm::kDrawCount), kDrawLogEntries) : 0;
        g_seen->drawn[n] = drawn;
        g_seen->bars[n] = g_seen->open_menu[n] ? counter(tm::kBarCount) : 0;
        g_seen->unreadable[n] = unreadable_rows(rdram, std::min(g_seen->bars[n], drawn));
        for (uint32_t e = 0; e < drawn && e < kDrawLogEntries; ++e)
            for (uint32_t i = 0; i < 31; ++i) g_seen->log[n][e][i] = static_cast<char>(load_u8(rdram, kDrawLog + 32 * e + i));
        if (counter(tm::kMarkedDraws) != 0) g_seen->marked_frames++;
    }
    if (n + 1 == kRunFrames) {
        g_seen->live_blocks = counter(tm::kLiveBlocks);
        g_seen->bad_frees = counter(tm::kBadFrees);
        g_seen->freed_nodes = counter(tm::kFreedNodesReached);
        g_seen->pool_overflows = counter(tm::kPoolOverflows);
        g_seen->pool_high_water = counter(tm::kPoolHighWater);
        g_seen->teardowns = counter(tm::kTeardowns);
        g_seen->allocations = counter(tm::kAllocations);
        recomp::quit_game();
    }
}

int g_vi = 0;
void on_vi() {
    if (++g_vi == 1) recomp::begin_game(kGameId, "");
}
void on_error(const char* text) {
    std::strncat(g_seen->errors, text, sizeof(g_seen->errors) - std::strlen(g_seen->errors) - 1);
    recomp::quit_game();
}

int run_game(const std::filesystem::path& folder) {
    if (static_cast<int>(testcart_runtime::prepare(folder / "runtime")) != 0) return 3;  // keeps the runtime's copy
    testcart_runtime::Hooks hooks;
    hooks.pif.device_info = device_info;
    hooks.pif.read_input = read_input;
    hooks.pif.read_pak = read_pak;
    hooks.pif.write_pak = write_pak;
    hooks.renderer = {accept_graphics_task, &g_stats_mutex};
    hooks.audio = testcart_runtime::audio_output_double();
    hooks.submit_samples = submit_samples;
    hooks.on_vi = on_vi;
    hooks.on_error = on_error;
    testcart_runtime::start(hooks);
    return 0;
}

std::string strip_mark(const char* text) {
    std::string s(text);
    return s.rfind("> ", 0) == 0 ? s.substr(2) : s;
}

TEST(TestCartridgeMenus, EveryPageIsWalkedAndTheMenusCloseClean) {
    kvtest::SharedPage<Seen> page;
    ASSERT_NE(page.get(), nullptr);
    g_seen = page.get();
    // The case's first process names the folder, so that a child that runs the
    // case again writes the options file where this one reads it.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kv-testcart-menu-" + std::to_string(kvtest::case_origin_process_id()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "runtime");
    const auto options = folder / "port-options.json";
    kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", options);
    ::recomp::reload_launch_environment();
    const int status = ::run_in_child_for(120, [&] { return run_game(folder); });
    ASSERT_EQ(status, 0) << status;
    EXPECT_STREQ(g_seen->errors, "");
    ASSERT_EQ(g_seen->frames, kRunFrames);

    // The pages the walk showed, each whole (the focused row carries "> "),
    // and which rows were marked while each menu was up.
    std::set<std::vector<std::string>> shown;
    std::set<std::pair<uint32_t, std::string>> marked;
    int frames_drawn = 0, frames_marked_once = 0, frames_all_bars = 0, frames_readable = 0;
    for (int f = 0; f < kRunFrames; ++f) {
        std::vector<std::string> rows;
        int marks = 0;
        for (uint32_t e = 0; e < g_seen->drawn[f]; ++e) {
            rows.push_back(strip_mark(g_seen->log[f][e]));
            if (std::strncmp(g_seen->log[f][e], "> ", 2) == 0) {
                ++marks;
                marked.insert({g_seen->open_menu[f], g_seen->log[f][e]});
            }
        }
        if (rows.empty()) continue;
        shown.insert(rows);
        ++frames_drawn;
        if (marks == 1) ++frames_marked_once;
        if (g_seen->bars[f] == g_seen->drawn[f]) ++frames_all_bars;
        if (g_seen->unreadable[f] == 0) ++frames_readable;
    }
    // Every frame with a menu up marks exactly one row (the grafted ones
    // too), gives every row on view its bar, and draws each row's text.
    EXPECT_GT(frames_drawn, 100);
    EXPECT_EQ(frames_marked_once, frames_drawn);
    EXPECT_EQ(frames_all_bars, frames_drawn);
    EXPECT_EQ(frames_readable, frames_drawn);
    const std::pair<uint32_t, std::string> expected_marks[] = {
        {1, "> RESUME"}, {1, "> PC OPTIONS"}, {1, "> MODELS: CALIBRATED"}, {1, "> QUIT"},
        {2, "> CONTINUE"}, {2, "> PC OPTIONS"}, {2, "> INPUT DEVICES"}, {2, "> KEYBOARD SETUP"},
    };
    for (const auto& mark : expected_marks) EXPECT_TRUE(marked.count(mark)) << mark.first << " " << mark.second;
    const std::vector<std::vector<std::string>> expected = {
        {"DISPLAY OPTIONS", "CONTROLS", "INPUT DEVICES", "MODELS: CALIBRATED", "VR", "BACK"},
        {"DISPLAY OPTIONS", "CONTROLS", "INPUT DEVICES", "MODELS: ORIGINAL", "VR", "BACK"},
        {"RESOLUTION: 1280X720", "DISPLAY: WINDOWED", "ASPECT: 16:9", "FOV: ORIGINAL", "VOLUME: 100%", "BACK"},
        {"PROFILE: MODERN", "INPUT: AUTO", "LOOK SPRING: OFF", "STICK RESPONSE", "KEYBOARD SETUP", "BACK"},
        {"FIRE: MOUSE 1", "JUMP: SPACE", "SECONDARY FIRE: R", "WEAPON WHEEL: TAB", "PAGE 1/5 - NEXT", "BACK"},
        {"PREV WEAPON: Q", "NEXT WEAPON: E", "PAUSE: ENTER", "FORWARD: W", "PAGE 2/5 - NEXT", "BACK"},
        {"CURVE: PRECISION", "AIM DEADZONE: 8%", "MOVE START: 20%", "MOVE STICK: LEFT", "RESET CONTROLLER", "BACK"},
        {"CONTROLLER", "MOUSE", "KEYBOARD SETUP", "VR CONTROLLER BINDINGS", "INPUT: AUTO", "BACK"},
        {"PAD SENS X: 1.25", "PAD SENS Y: 1.00", "PAD X: NORMAL", "PAD Y: NORMAL", "CONTROLLER SETUP", "BACK"},
        {"MOUSE SENS X: 1.00", "MOUSE SENS Y: 1.00", "MOUSE X: NORMAL", "MOUSE Y: NORMAL", "RESET MOUSE", "BACK"},
        {"VR CONTROLLER BINDINGS", "TURN SPEED: 60%", "MOVE THRESHOLD: 25%", "TRIGGER AT: 55%", "RESET VR CONTROLS", "BACK"},
        // The game's own menus, every row on view, with the entry grafted in.
        {"RESUME", "OPTIONS", "CONTROLS", "MUSIC", "SUBTITLES", "LOAD", "PC OPTIONS", "CHEATS", "MAP", "QUIT"},
        {"CONTINUE", "AUDIO", "VIDEO", "HELP", "EXIT", "SAVE", "PC OPTIONS", "LOAD"},
    };
    for (const auto& rows : expected) {
        std::string joined;
        for (const auto& r : rows) joined += r + " | ";
        EXPECT_TRUE(shown.count(rows)) << joined;
    }
    if (::testing::Test::HasFailure()) {
        for (const auto& rows : shown) {
            std::string joined;
            for (const auto& r : rows) joined += r + " | ";
            std::fprintf(stderr, "shown: %s\n", joined.c_str());
        }
    }
    bool vr_page = false;
    for (const auto& rows : shown) vr_page |= rows[0] == "VR STARTUP: AUTO" && rows[2] == "ENTER VR";
    EXPECT_TRUE(vr_page);
    EXPECT_GT(g_seen->marked_frames, 0u);
    // Both menus were opened and closed by the game.
    EXPECT_NE(std::find(std::begin(g_seen->open_menu), std::end(g_seen->open_menu), 1u), std::end(g_seen->open_menu));
    EXPECT_NE(std::find(std::begin(g_seen->open_menu), std::end(g_seen->open_menu), 2u), std::end(g_seen->open_menu));
    EXPECT_EQ(g_seen->open_menu[kRunFrames - 1], 0u);
    EXPECT_EQ(g_seen->teardowns, 2u);
    // Every block came back, nothing freed twice, no freed node reached, the pool never overflowed.
    EXPECT_EQ(g_seen->allocations, 2u);
    EXPECT_EQ(g_seen->live_blocks_max, 1u);
    EXPECT_EQ(g_seen->live_blocks, 0u);
    EXPECT_EQ(g_seen->bad_frees, 0u);
    EXPECT_EQ(g_seen->freed_nodes, 0u);
    EXPECT_EQ(g_seen->pool_overflows, 0u);
    EXPECT_GT(g_seen->pool_high_water, 0u);
    EXPECT_LE(g_seen->pool_high_water, kStringPoolSize);
    // The changes reached the options file.
    const auto stored = qova::kelvane::recomp::parse_port_options_text(read_file(options));
    EXPECT_EQ(stored.windowSizePreset, 1);
    EXPECT_FALSE(stored.calibratedWeaponModels);
    EXPECT_EQ(stored.inputCurve, 1);
    EXPECT_EQ(stored.controllerSensitivityX, 1.25f);
    EXPECT_FLOAT_EQ(stored.xrTurnSpeed, 0.6f);
    std::filesystem::remove_all(folder);
    g_seen = nullptr;
}

}  // namespace
