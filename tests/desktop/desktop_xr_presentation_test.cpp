// Presentation through OpenXR with the real SDL2 library, the real loader and
// the OpenXR test runtime (validation layer on), in a window on a private X
// server: Enter VR and Return to PC, the 15-second readiness deadline on the
// presentation clock, a failing frame, the 2.1 fallback context, the virtual
// screen of a non-gameplay frame on eyes of every size, the frame's colour
// through either kind of swapchain, the aim ray and the frame both eyes share.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop_input_services.h"
#include "desktop/desktop_renderer.h"
#include "desktop/presentation_clock.h"
#include "desktop/window_presentation.h"
#include "desktop/xr_eye_presentation.h"
#include "game/hooks/hook_clock.h"
#include "game/hooks/graphics_task_submission.h"
#include "game/hooks/player_view_slots.h"
#include "gbi_kit.h"
#include "input/local_player_sample.h"
#include "render/xr_frame_loop.h"
#include "render/xr_hand_ray.h"
#include "render/xr_input.h"
#include "render/xr_virtual_screen.h"
#include "runtime/launch/launch_environment.h"
#include "runtime/layout/console_records.h"
#include "runtime/layout/game_addresses.h"
#include "environment_values.h"
#include "xr_test_runtime.h"
#include "xr_validation_layer.h"
#include "xvfb_rerun.h"

namespace {
using namespace qova::kelvane::recomp;
using namespace gbikit;

// The renderer this program drives: one per process, as the game has one per
// run (a case that needs a fresh one runs in a child process of its own).
KelvaneDesktopRenderer& desktop_renderer() {
    static KelvaneDesktopRenderer renderer;
    return renderer;
}

// A frame of fill rectangles. RDRAM of 1 MiB ends before the game's state
// words, so its frames are not gameplay (menus); `gameplay` makes RDRAM large
// enough and puts the game in play.
struct TaskImage {
    explicit TaskImage(bool gameplay = false) : rd(gameplay ? 2u << 20 : 1u << 20) {
        if (!gameplay) return;
        rd.u8(game_addresses::kInLevelByte & 0x1FFFFFFFu, 1);
        rd.u32(game_addresses::kPauseWord & 0x1FFFFFFFu, 0);
        rd.u32(game_addresses::kMenuListWord & 0x1FFFFFFFu, 0);
    }
    RdramBuilder rd;
    uint32_t fill(uint32_t colour) { return task({rdp::set_fill_color(colour), rdp::fill_rect(0, 0, 639, 479)}); }
    // The whole 640 x 480 frame in `colour`, its bottom-left corner (a
    // quarter of its width and height) in `corner` and its top-right corner
    // in `marker`.
    uint32_t fill_with_corners(uint32_t colour, uint32_t corner, uint32_t marker) {
        return task({rdp::set_fill_color(colour), rdp::fill_rect(0, 0, 639, 479), rdp::set_fill_color(corner),
                     rdp::fill_rect(0, 360, 159, 479), rdp::set_fill_color(marker), rdp::fill_rect(480, 0, 639, 119)});
    }
    uint32_t task(std::vector<Cmd> fills) {
        std::vector<Cmd> cmds{rdp::set_other_mode(rdp::G_CYC_FILL, 0)};
        cmds.insert(cmds.end(), fills.begin(), fills.end());
        cmds.push_back(f3dex2::end_dl());
        const uint32_t ucode = rd.text("text", 64);
        const uint32_t ucode_data = rd.text(kF3dex2Banner, 256);
        const uint32_t list = rd.list(cmds);
        const uint32_t at = rd.alloc(64);
        rd.os_task(at, 1, 0x80000000 | ucode, 64, 0x80000000 | ucode_data, 256, 0x80000000 | list,
                   uint32_t(cmds.size() * 8));
        return 0x80000000 | at;
    }
    bool submit(uint32_t task, std::string& error) {
        // As the SP-task native hands it over: with the game side's view of it.
        return submit_graphics_task_with_game_view(desktop_renderer(), rd.data(), rd.size(), task, error);
    }
};

// The presentation clock, moved by hand and by the presenter's own sleeps.
int64_t g_now = 1'000'000'000;
int64_t hand_now() { return g_now; }
void hand_sleep(int64_t ms) { g_now += ms * 1'000'000; }

struct VrRun {
    kvtest::XrValidationLayer layer{::testing::TempDir() + "kv_vr_presentation_validation.txt"};
    kvtest::XrTestRuntime runtime = kvtest::XrTestRuntime::load();

    // Opens the renderer with the runtime scripted by `script` for its
    // instances.
    bool open(const std::string& script) {
        if (!runtime) return false;
        script_ = runtime.default_script();
        if (!runtime.parse("unpaced\n" + script, &script_).empty()) return false;
        runtime.arm(script_);
        kvtest::set_environment_value("QOVA_XR_PRESENTATION", "independent");
        ::recomp::reload_launch_environment();
        set_presentation_clock({hand_now, hand_sleep});
        std::string error;
        return desktop_renderer().initialize(error, false);
    }
    // The same script for the next instance (each instance starts from the
    // runtime's defaults).
    void arm_again() const { runtime.arm(script_); }
    void present(int times = 1) {
        std::string error;
        for (int i = 0; i < times; ++i) ASSERT_TRUE(desktop_renderer().present_latest(error)) << error;
    }
    uint32_t live() const {
        const KvXrTestCounts& c = runtime.control->counts;
        return c.instances + c.sessions + c.spaces + c.action_sets + c.actions + c.swapchains;
    }
    ~VrRun() {
        desktop_renderer().shutdown();
        layer.expect_clean();
    }

private:
    KvXrTestScript script_{};
};

bool prepare() {
    kvtest::add_sanitizer_option("ASAN_OPTIONS", "detect_leaks=0");
    return kvtest::rerun_under_xvfb("LIBGL_ALWAYS_SOFTWARE=1");
}

TEST(VrPresentation, EnterVrShowsTheFrameInBothEyesThenReturnToPc) {
    if (prepare()) return;
    VrRun run;
    // Eyes that hold the whole 1024 x 768 the menu frame is replayed at.
    ASSERT_TRUE(run.open("eye_size 1024 1024"));
    TaskImage image;
    std::string error;
    ASSERT_TRUE(image.submit(image.fill(0xF801F801), error)) << error;  // red
    desktop_renderer().queue_presentation_request(0);
    run.present();
    EXPECT_EQ(desktop_renderer().status_text(), "VR active; headset focused");
    EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::XrActive);
    run.present(3);
    const KvXrTestCounts& c = run.runtime.control->counts;
    EXPECT_GE(c.frames_submitted, 3u);
    for (uint32_t eye = 0; eye < 2; ++eye) {
        uint32_t w = 0, h = 0;
        const uint8_t* pixels = run.runtime.eye_image(eye, &w, &h);
        ASSERT_NE(pixels, nullptr);
        const uint8_t* middle = pixels + (size_t(h / 2) * w + w / 2) * 4;
        EXPECT_GT(middle[0], 200) << "eye " << eye;
        EXPECT_LT(middle[1], 50) << "eye " << eye;
    }
    desktop_renderer().queue_presentation_request(1);
    run.present();
    EXPECT_EQ(desktop_renderer().status_text(), "Returned to PC");
    EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::Desktop);
    EXPECT_EQ(run.live(), 0u);
}

TEST(VrPresentation, SessionThatNeverBecomesReadyFallsBackAfter15Seconds) {
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open("states_at_create IDLE"));
    desktop_renderer().queue_presentation_request(0);
    run.present();
    EXPECT_EQ(desktop_renderer().status_text(), "Starting VR; waiting for session readiness");
    const int64_t armed = g_now;
    while (g_now < armed + 14'900'000'000) run.present();  // every present sleeps on the clock
    EXPECT_EQ(desktop_renderer().status_text(), "Starting VR; waiting for session readiness");
    g_now = armed + 15'000'000'000;
    run.present();
    EXPECT_EQ(desktop_renderer().status_text(),
              "VR unavailable: OpenXR session did not become ready within 15 seconds");
    EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::Desktop);
    EXPECT_EQ(run.live(), 0u);
}

TEST(VrPresentation, FailingFrameStopsVrWithItsReason) {
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open("fail xrWaitFrame XR_ERROR_RUNTIME_FAILURE after 2"));
    desktop_renderer().queue_presentation_request(0);
    run.present(4);
    EXPECT_EQ(desktop_renderer().status_text(), "VR unavailable: xrWaitFrame failed: -2");
    EXPECT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::Desktop);
    EXPECT_FALSE(desktop_renderer().xr_active());
    EXPECT_EQ(run.live(), 0u);
    EXPECT_EQ(run.runtime.calls("xrEndFrame"), run.runtime.control->counts.frames_begun);
}

TEST(VrPresentation, RuntimeMinimumAboveTheContextFailsInitialization) {
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open("gl_version 9.0 9.9"));
    desktop_renderer().queue_presentation_request(0);
    run.present();
    EXPECT_EQ(desktop_renderer().status_text(), "VR unavailable: OpenGL context below runtime minimum");
    EXPECT_EQ(run.live(), 0u);
}

TEST(VrPresentation, FallbackContextRefusesVr) {
    kvtest::add_sanitizer_option("ASAN_OPTIONS", "detect_leaks=0");
    // Mesa then refuses the 4.3 compatibility context.
    if (kvtest::rerun_under_xvfb("LIBGL_ALWAYS_SOFTWARE=1 MESA_GL_VERSION_OVERRIDE=2.1")) return;
    VrRun run;
    ASSERT_TRUE(run.open(""));
    desktop_renderer().queue_presentation_request(0);
    run.present();
    EXPECT_EQ(desktop_renderer().status_text(),
              "VR unavailable: OpenGL fallback context does not meet XR graphics requirements");
    EXPECT_EQ(run.runtime.calls("xrCreateInstance"), 0u);
}

// ---- What the eyes show --------------------------------------------------------------

// The console's 5551 colours the frames below are filled with.
constexpr uint16_t kGrey = 0x8421;      // 16, 16, 16 of 31: 132 in 8 bits
constexpr uint16_t kTeal = 0x0611;      // 0, 24, 8
constexpr uint16_t kDarkGrey = 0x4211;  // 8, 8, 8: 66
constexpr uint16_t kOrange = 0xFC01;    // 31, 16, 0
constexpr uint16_t kLeafGreen = 0x3651;  // 6, 25, 8: 49, 206, 66
uint32_t packed(uint16_t colour) { return uint32_t(colour) << 16 | colour; }

// An eye image as the runtime read it back; (x, y) counts y from the bottom
// row, as GL does.
struct EyeImage {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    const uint8_t* at(uint32_t x, uint32_t y) const { return pixels + (size_t(height - 1 - y) * width + x) * 4; }
    bool lit(uint32_t x, uint32_t y) const {
        const uint8_t* p = at(x, y);
        return p[0] > 20 || p[1] > 20 || p[2] > 20;
    }
};

EyeImage eye_image(const VrRun& run, uint32_t eye) {
    EyeImage image;
    image.pixels = run.runtime.eye_image(eye, &image.width, &image.height);
    return image;
}

::testing::AssertionResult colour_near(const uint8_t* p, const std::array<int, 3>& want, int tolerance) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(p[c]) - want[c]) > tolerance) {
            return ::testing::AssertionFailure() << "pixel (" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2])
                                                 << ") against (" << want[0] << ", " << want[1] << ", " << want[2]
                                                 << ")";
        }
    }
    return ::testing::AssertionSuccess();
}
std::array<int, 3> rgb(uint16_t colour) {
    const Rgba c = from_5551(colour);
    return {c[0], c[1], c[2]};
}

// The first and last lit pixel of a row (y fixed) or a column (x fixed).
std::pair<int, int> lit_run_of_row(const EyeImage& image, uint32_t y) {
    int first = -1, last = -1;
    for (uint32_t x = 0; x < image.width; ++x) {
        if (!image.lit(x, y)) continue;
        if (first < 0) first = int(x);
        last = int(x);
    }
    return {first, last};
}
std::pair<int, int> lit_run_of_column(const EyeImage& image, uint32_t x) {
    int first = -1, last = -1;
    for (uint32_t y = 0; y < image.height; ++y) {
        if (!image.lit(x, y)) continue;
        if (first < 0) first = int(y);
        last = int(y);
    }
    return {first, last};
}

struct ScreenCase {
    const char* name;
    const char* script;
    uint32_t width, height;
    bool linear;  // the swapchain is GL_RGBA8 (else GL_SRGB8_ALPHA8)
};
void PrintTo(const ScreenCase& c, std::ostream* out) { *out << c.name; }

// The virtual screen's picture as GL holds it; (x, y) counts y from the
// bottom row.
struct ScreenPicture {
    std::vector<uint8_t> pixels;
    const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * kVirtualScreenWidth + x) * 4]; }
};
ScreenPicture screen_picture() {
    ScreenPicture picture;
    picture.pixels.resize(size_t(kVirtualScreenWidth) * kVirtualScreenHeight * 4);
    GLint old_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
    glBindTexture(GL_TEXTURE_2D, xr_virtual_screen_texture());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
    glBindTexture(GL_TEXTURE_2D, GLuint(old_texture));
    return picture;
}

class VirtualScreen : public ::testing::TestWithParam<ScreenCase> {};

// A menu frame on the virtual screen, seen from the recentring origin with a
// 90-degree field of view: the 2 m x 1.5 m screen 2 m ahead spans the middle
// half of the width and 37.5 % of the height. The frame is replayed at
// 1024 x 768 into the screen's own picture whatever the eye's size, smaller
// than that (down to 128 x 128, or narrower only: 896 x 1007), the same or
// larger: the frame's top-right corner (a marker) and bottom-left corner are
// in the picture and on the screen in the eye, which the frame fills. Its
// centre is the replayed pixel as the frame wrote it, with a linear and with
// an sRGB swapchain.
TEST_P(VirtualScreen, ShowsTheWholeMenuFrameFlatInFrontOfTheOrigin) {
    if (prepare()) return;
    const ScreenCase& c = GetParam();
    VrRun run;
    ASSERT_TRUE(run.open(std::string("ipd 0\n") + c.script));
    TaskImage image;
    std::string error;
    ASSERT_TRUE(image.submit(image.fill_with_corners(packed(kGrey), packed(kTeal), packed(kOrange)), error)) << error;
    desktop_renderer().queue_presentation_request(0);
    run.present(3);
    ASSERT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::XrActive);
    ASSERT_NE(xr_virtual_screen_texture(), 0u);

    // The picture: the frame's corners, an eighth of the picture in.
    const ScreenPicture picture = screen_picture();
    EXPECT_TRUE(colour_near(picture.at(kVirtualScreenWidth - 64, kVirtualScreenHeight - 48), rgb(kOrange), 0));
    EXPECT_TRUE(colour_near(picture.at(64, 48), rgb(kTeal), 0));
    EXPECT_TRUE(colour_near(picture.at(kVirtualScreenWidth / 2, kVirtualScreenHeight / 2), rgb(kGrey), 0));

    const double w = c.width, h = c.height;
    const double left_edge = w / 4, right_edge = w * 3 / 4, bottom_edge = h * 0.3125, top_edge = h * 0.6875;
    for (uint32_t eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE("eye " + std::to_string(eye));
        const EyeImage shown = eye_image(run, eye);
        ASSERT_NE(shown.pixels, nullptr);
        ASSERT_EQ(shown.width, c.width);
        ASSERT_EQ(shown.height, c.height);
        EXPECT_TRUE(colour_near(shown.at(c.width / 2, c.height / 2), rgb(kGrey), 2));

        const auto [left, right] = lit_run_of_row(shown, c.height / 2);
        EXPECT_NEAR(left, left_edge, 2.0);
        EXPECT_NEAR(right + 1, right_edge, 2.0);
        const auto [bottom, top] = lit_run_of_column(shown, c.width / 2);
        EXPECT_NEAR(bottom, bottom_edge, 2.0);
        EXPECT_NEAR(top + 1, top_edge, 2.0);

        // The frame's corners, an eighth of the screen in.
        const double in_x = (right_edge - left_edge) / 8, in_y = (top_edge - bottom_edge) / 8;
        EXPECT_TRUE(colour_near(shown.at(uint32_t(left_edge + in_x), uint32_t(bottom_edge + in_y)), rgb(kTeal), 2));
        EXPECT_TRUE(colour_near(shown.at(uint32_t(right_edge - in_x), uint32_t(top_edge - in_y)), rgb(kOrange), 2));
        // Around the screen the eye is black.
        EXPECT_TRUE(colour_near(shown.at(uint32_t(w / 8), c.height / 2), {0, 0, 0}, 0));
        EXPECT_TRUE(colour_near(shown.at(c.width / 2, uint32_t(h * 0.15)), {0, 0, 0}, 0));
        EXPECT_TRUE(colour_near(shown.at(uint32_t(w * 7 / 8), uint32_t(h * 0.85)), {0, 0, 0}, 0));
    }
    EXPECT_EQ(run.runtime.control->counts.eye_image_format[0], c.linear ? 0x8058 : 0x8C43);
}

INSTANTIATE_TEST_SUITE_P(
    Eyes, VirtualScreen,
    ::testing::Values(ScreenCase{"rgba8", "formats GL_RGBA8\neye_size 1024 1024", 1024, 1024, true},
                      ScreenCase{"srgb", "formats GL_SRGB8_ALPHA8 GL_RGBA8\neye_size 1024 1024", 1024, 1024, false},
                      ScreenCase{"srgb_800x600", "formats GL_SRGB8_ALPHA8\neye_size 800 600", 800, 600, false},
                      ScreenCase{"eye_128x128", "eye_size 128 128", 128, 128, false},
                      ScreenCase{"eye_512x512", "", 512, 512, false},  // the runtime's own size
                      ScreenCase{"eye_896x1007", "eye_size 896 1007", 896, 1007, false},
                      ScreenCase{"rgba8_1024x768", "formats GL_RGBA8\neye_size 1024 768", 1024, 768, true},
                      ScreenCase{"eye_2064x2208", "eye_size 2064 2208", 2064, 2208, false}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

// The virtual screen's picture lives on the window's context: the renderer's
// shutdown of its GL objects deletes it, and the next menu frame makes it
// again from scratch (not a texture that is gone).
TEST(VrPresentation, VirtualScreenIsMadeAgainAfterAShutdown) {
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open("ipd 0\nformats GL_RGBA8\neye_size 1024 1024"));
    TaskImage image;
    std::string error;
    ASSERT_TRUE(image.submit(image.fill(packed(kGrey)), error)) << error;
    desktop_renderer().queue_presentation_request(0);
    run.present(3);
    const GLuint first = xr_virtual_screen_texture();
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(colour_near(eye_image(run, 0).at(512, 512), rgb(kGrey), 2));

    release_presentation_gl_objects();  // what the shutdown does, its context current
    EXPECT_EQ(xr_virtual_screen_texture(), 0u);
    EXPECT_EQ(glIsTexture(first), GL_FALSE);

    ASSERT_TRUE(image.submit(image.fill(packed(kTeal)), error)) << error;
    run.arm_again();
    run.present(3);  // the layer comes up again
    ASSERT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::XrActive);
    EXPECT_NE(xr_virtual_screen_texture(), 0u);
    for (uint32_t eye = 0; eye < 2; ++eye) {
        EXPECT_TRUE(colour_near(eye_image(run, eye).at(512, 512), rgb(kTeal), 2)) << "eye " << eye;
    }
}

// The player's view as the game hooks publish it: actor 7, looking down -Z
// from the origin with yaw `yaw`, at the presentation clock's time.
PlayerView player_view(float yaw) {
    PlayerView view;
    view.valid = 1;
    view.actor = 7;
    view.continuity = 3;
    view.completed = 11;
    view.time = uint64_t(g_now);
    view.yaw = yaw;
    view.view_matrix[0] = 1.0f;    // right
    view.view_matrix[5] = 1.0f;    // up
    view.view_matrix[11] = -1.0f;  // w takes -z
    return view;
}
uint64_t hand_hook_now() { return uint64_t(g_now); }

// Both eyes of one XR frame show the frame, controllers' record and late
// pose the first eye took, even when the game publishes a newer frame and
// the player turns further while the first eye is drawn; the next XR frame
// shows the newer frame.
TEST(VrPresentation, SecondEyeShowsTheFrameTheFirstEyeTook) {
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open("ipd 0\nformats GL_RGBA8\neye_size 1024 1024"));
    set_xr_motion_controls_active(true);
    set_player_hook_clock(hand_hook_now);
    TaskImage image;
    std::string error;
    // The frame is drawn with the player's view at yaw 0.25 (its list holds
    // the player's weapon list); by presentation time the player has turned
    // to 0.75.
    const uint32_t task = image.fill(packed(kGrey));
    PlayerViewSnapshot drawn_with;
    drawn_with.actor = 7;
    drawn_with.weapon_display_list = image.rd.task_word(task & 0x1FFFFFFFu, consoleos::kTaskDataPtr);
    drawn_with.published = uint64_t(g_now);
    drawn_with.view = player_view(0.25f);
    std::copy(std::begin(drawn_with.view.view_matrix), std::end(drawn_with.view.view_matrix), drawn_with.view_matrix);
    store_player_view_snapshot(0, drawn_with);
    ASSERT_TRUE(image.submit(task, error)) << error;
    const std::shared_ptr<const DesktopFrameSnapshot> published = desktop_renderer().latest_frame();
    ASSERT_NE(published, nullptr) << "the frame was not published";
    ASSERT_EQ(published->presentation.valid, 1);
    {
        std::lock_guard lock(local_player_sample().mutex());
        local_player_sample().view = player_view(0.75f);
    }
    desktop_renderer().queue_presentation_request(0);
    run.present(3);
    ASSERT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::XrActive);

    XrEyePassState eyes;
    eyes.renderer = &desktop_renderer();
    eyes.window = desktop_renderer().window();
    eyes.error = &error;
    TaskImage newer;
    uint32_t drawn = 0;
    uint64_t first_sequence = 0;
    const auto eye_pass = [&](const XrEyeFrame& eye) {
        const bool ok = present_xr_eye(eyes, eye);
        if (drawn++ == 0) {
            first_sequence = eyes.input.sequence;
            std::string submit_error;
            EXPECT_TRUE(newer.submit(newer.fill(packed(kTeal)), submit_error)) << submit_error;
            publish_xr_input_snapshots(neutral_xr_input_snapshot(), neutral_xr_input_snapshot());
            std::lock_guard lock(local_player_sample().mutex());
            local_player_sample().view = player_view(1.5f);
        }
        return ok;
    };
    XrFrameResult result;
    ASSERT_TRUE(run_xr_frame(eye_pass, [] { return true; }, error, true, &result)) << error;
    ASSERT_TRUE(result.submitted);
    EXPECT_EQ(drawn, 2u);
    EXPECT_NE(first_sequence, 0u);
    EXPECT_EQ(eyes.input.sequence, first_sequence);
    EXPECT_NE(read_xr_input_snapshot().sequence, first_sequence);
    ASSERT_NE(eyes.snapshot, nullptr);
    const std::shared_ptr<const DesktopFrameSnapshot> newest = desktop_renderer().latest_frame();
    ASSERT_NE(newest, nullptr) << "the newer frame was not published";
    EXPECT_NE(newest->generation, eyes.snapshot->generation);
    EXPECT_TRUE(eyes.prediction.render_valid);
    EXPECT_NEAR(eyes.prediction.late_yaw, 0.5f, 1e-6f);
    EXPECT_EQ(eyes.prediction.render_player_update, 11u);
    for (uint32_t eye = 0; eye < 2; ++eye) {
        EXPECT_TRUE(colour_near(eye_image(run, eye).at(512, 512), rgb(kGrey), 2)) << "eye " << eye;
    }
    run.present();
    for (uint32_t eye = 0; eye < 2; ++eye) {
        EXPECT_TRUE(colour_near(eye_image(run, eye).at(512, 512), rgb(kTeal), 2)) << "eye " << eye;
    }
}

// QOVA_XR_SRGB_SWAPCHAIN for one test, unset again after it.
struct SrgbSwitch {
    explicit SrgbSwitch(const char* value) {
        if (value) kvtest::set_environment_value("QOVA_XR_SRGB_SWAPCHAIN", value);
        else kvtest::unset_environment_value("QOVA_XR_SRGB_SWAPCHAIN");
        ::recomp::reload_launch_environment();
    }
    ~SrgbSwitch() {
        kvtest::unset_environment_value("QOVA_XR_SRGB_SWAPCHAIN");
        ::recomp::reload_launch_environment();
    }
};

struct SwapchainCase {
    const char* name;
    const char* formats;      // what the runtime offers
    const char* srgb_switch;  // QOVA_XR_SRGB_SWAPCHAIN; null: unset
    bool linear;              // the swapchain the program takes is GL_RGBA8
};
void PrintTo(const SwapchainCase& c, std::ostream* out) { *out << c.name; }

class SwapchainColour : public ::testing::TestWithParam<SwapchainCase> {};

// A gameplay frame in one colour reaches the headset in that colour with
// either kind of swapchain. An sRGB image takes the eye's sRGB values as
// they are; a linear one (asked for, or all the runtime offers) must get
// them as linear light, or the runtime shows them washed out: it shows the
// same colour but for the coarser steps of 8-bit linear light.
TEST_P(SwapchainColour, TheHeadsetShowsTheFramesColour) {
    const SwapchainCase& c = GetParam();
    const SrgbSwitch srgb_switch(c.srgb_switch);
    if (prepare()) return;
    VrRun run;
    ASSERT_TRUE(run.open(std::string("ipd 0\n") + c.formats));
    TaskImage image(true);
    std::string error;
    ASSERT_TRUE(image.submit(image.fill(packed(kLeafGreen)), error)) << error;
    desktop_renderer().queue_presentation_request(0);
    run.present(3);
    ASSERT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::XrActive);
    ASSERT_EQ(desktop_renderer().latest_frame()->non_gameplay_frame, 0);
    EXPECT_EQ(run.runtime.control->counts.eye_image_format[0], c.linear ? 0x8058 : 0x8C43);

    std::array<int, 3> want = rgb(kLeafGreen);
    if (c.linear) {
        for (int& component : want) component = kvtest::shown_through_linear_image(uint8_t(component));
    }
    for (uint32_t eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE("eye " + std::to_string(eye));
        const EyeImage shown = eye_image(run, eye);
        ASSERT_NE(shown.pixels, nullptr);
        EXPECT_TRUE(colour_near(shown.at(shown.width / 2, shown.height / 2), want, 1));
        EXPECT_TRUE(colour_near(shown.at(40, 40), want, 1));
        EXPECT_TRUE(colour_near(shown.at(shown.width - 40, shown.height - 40), want, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SwapchainColour,
    ::testing::Values(SwapchainCase{"srgb", "formats GL_SRGB8_ALPHA8 GL_RGBA8", nullptr, false},
                      SwapchainCase{"linear_asked_for", "formats GL_SRGB8_ALPHA8 GL_RGBA8", "0", true},
                      SwapchainCase{"linear_only_offered", "formats GL_RGBA8", nullptr, true}),
    [](const ::testing::TestParamInfo<SwapchainCase>& info) { return std::string(info.param.name); });

struct RayCase {
    const char* name;
    const char* value;  // QOVA_XR_HAND_RAY
    bool controllers;   // the VR controllers drive the game (else the keyboard does)
    bool drawn;
};
void PrintTo(const RayCase& c, std::ostream* out) { *out << c.name; }

class HandRay : public ::testing::TestWithParam<RayCase> {};

// The aim ray of a gameplay frame: with the switch exactly "1" and the VR
// controllers driving the game, the pixels along the segment from 8 cm to
// 3 m down the right aim pose, projected into the eye, are the ray's colour
// blended over the frame; any other value, or the keyboard as the active
// device, draws nothing. Away from the segment the frame is untouched.
TEST_P(HandRay, ColoursItsProjectedSegment) {
    const RayCase& c = GetParam();
    kvtest::set_environment_value("QOVA_XR_HAND_RAY", c.value);
    ::recomp::reload_launch_environment();
    // The program reads the switch once per process.
    kvtest::add_sanitizer_option("ASAN_OPTIONS", "detect_leaks=0");
    if (kvtest::rerun_under_xvfb("LIBGL_ALWAYS_SOFTWARE=1", true)) return;
    VrRun run;
    // The eye at the origin looking down -Z, the aim 20 cm right, 10 cm down
    // and 30 cm ahead, pointing ahead.
    ASSERT_TRUE(run.open("ipd 0\nformats GL_RGBA8\naim right 0.2 -0.1 -0.3 0 0 0 1"));
    set_xr_motion_controls_active(c.controllers);
    TaskImage image(true);
    std::string error;
    ASSERT_TRUE(image.submit(image.fill(packed(kDarkGrey)), error)) << error;
    desktop_renderer().queue_presentation_request(0);
    run.present(3);
    ASSERT_EQ(desktop_renderer().presentation_status().mode(), PresentationMode::XrActive);
    const std::shared_ptr<const DesktopFrameSnapshot> published = desktop_renderer().latest_frame();
    ASSERT_NE(published, nullptr) << "the frame was not published";
    ASSERT_EQ(published->non_gameplay_frame, 0);

    const std::array<int, 3> frame = rgb(kDarkGrey);
    std::array<int, 3> ray{};
    for (int i = 0; i < 3; ++i) {
        ray[i] = int(std::lround(255.0 * kHandRayColour[i] * kHandRayColour[3] + frame[i] * (1.0 - kHandRayColour[3])));
    }
    // With a 90-degree field of view a point (x, y, z) lands at (x, y) / -z.
    const double ends[2][3] = {{0.2, -0.1, -0.38}, {0.2, -0.1, -3.3}};
    for (uint32_t eye = 0; eye < 2; ++eye) {
        SCOPED_TRACE("eye " + std::to_string(eye));
        const EyeImage shown = eye_image(run, eye);
        ASSERT_NE(shown.pixels, nullptr);
        double px[2], py[2];
        for (int e = 0; e < 2; ++e) {
            px[e] = (ends[e][0] / -ends[e][2] + 1.0) / 2.0 * shown.width;
            py[e] = (ends[e][1] / -ends[e][2] + 1.0) / 2.0 * shown.height;
        }
        for (double t = 0.1; t < 0.95; t += 0.1) {
            const uint32_t x = uint32_t(px[0] + t * (px[1] - px[0]));
            const uint32_t y = uint32_t(py[0] + t * (py[1] - py[0]));
            EXPECT_TRUE(colour_near(shown.at(x, y), c.drawn ? ray : frame, 3)) << "at " << t;
            EXPECT_TRUE(colour_near(shown.at(x, y + 12), frame, 2)) << "above " << t;
        }
        EXPECT_TRUE(colour_near(shown.at(40, 40), frame, 2));
    }
}

INSTANTIATE_TEST_SUITE_P(Switch, HandRay,
                         ::testing::Values(RayCase{"one", "1", true, true}, RayCase{"true", "true", true, false},
                                           RayCase{"one_and_a_space", "1 ", true, false},
                                           RayCase{"keyboard_active", "1", false, false}),
                         [](const ::testing::TestParamInfo<RayCase>& info) { return std::string(info.param.name); });

}  // namespace
