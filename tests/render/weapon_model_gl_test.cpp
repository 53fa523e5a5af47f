// The in-game weapon model drawn by the OpenGL backend: a graphics task whose
// display list calls the player's weapon list shows the extracted model (a
// 2x2 texture of a colour used nowhere else) in its place, and the game's own
// weapon when calibratedWeaponModels is off.
#include <string>
#include <vector>

#include "game/hooks/hook_clock.h"
#include "game/hooks/task_game_view_reader.h"
#include "gl_fixture.h"
#include "gbi_kit.h"
#include "options/options_store.h"
#include "render/gl_backend.h"
#include "render/in_game_weapon_model.h"
#include "weapon_fixtures.h"
#include "weapon_guest_fixture.h"

namespace {

using namespace qova::kelvane::recomp;
using namespace weapon_test;

class WeaponModelGl : public rendertest::GlWindowTest {
protected:
    void SetUp() override {
        rendertest::GlWindowTest::SetUp();
        reset_in_game_weapon_model_caches();
        reset_player_views();
        saved_hooks_ = gl_window_hooks();
        GlWindowHooks kept = saved_hooks_;
        kept.swap_window = [](void*) {};  // the back buffer is read after the task
        set_gl_window_hooks(kept);
        presenter_state().independent_presentation = false;
        presenter_state().xr_presentation_active = false;
        // A large triangle in front of the desktop camera: model (x, y, z) -> camera (x, z, y) / 100 + (0.18, -0.2, -0.4).
        ModelBatch b;
        b.vertices = {{-48, 0, -10, 0, 0}, {12, 0, -10, 2, 0}, {-18, 0, 50, 0, 2}};
        write_file(folder_.path() / "4.kvpm", kvpm_bytes({b}));
        write_file(folder_.path() / "4.placement", "0.01 0 0 0\n");
    }
    void TearDown() override {
        set_gl_window_hooks(saved_hooks_);
        apply_port_options_change([](PortOptions& o) { o.calibratedWeaponModels = true; });
        reset_in_game_weapon_model_caches();
        reset_player_views();
    }

    // One task: the root list sets the viewport and calls the weapon list,
    // which draws a red triangle over the same part of the window.
    std::array<uint8_t, 4> run_task_centre() {
        using namespace gbikit;
        namespace x2 = gbikit::f3dex2;
        GuestPlayer& p = player_;
        const uint32_t vp = p.rd.viewport(640, 480, 511, 640, 480, 511);
        std::vector<RdramBuilder::Vtx> verts = {{-1, -1, 0, 0, 0, {255, 0, 0, 255}},
                                                {1, -1, 0, 0, 0, {255, 0, 0, 255}},
                                                {0, 1, 0, 0, 0, {255, 0, 0, 255}}};
        const uint32_t vbase = p.rd.vertices(verts);
        // The weapon list follows the root: the snapshot is found by the task's range.
        const uint32_t root = p.rd.alloc(3 * 8);
        const uint32_t weapon = p.rd.list({x2::vtx(3, 0, 0x80000000u | vbase), x2::tri1(0, 1, 2), x2::end_dl()});
        p.rd.write_list(root, {x2::viewport(vp), x2::display_list(0x80000000u | weapon), x2::end_dl()});
        p.set_up(4, 0x80000000u | weapon);
        PlayerViewSnapshot snap = p.snapshot(4, 0x80000000u | weapon);
        snap.view_matrix[10] = 0.0f;  // clip z 0: nothing meets the near plane
        snap.published = player_hook_now_ns();
        store_player_view_snapshot(0, snap);

        qova::kelvane::GraphicsTaskRequest request;
        request.rdram = p.rd.data();
        request.rdram_size = p.rd.size();
        qova::kelvane::GraphicsTaskView view;
        view.family = 3;
        view.data_address = root;
        view.data_size = 0x800000u - root;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        OpenGlFast3DBackend backend(window_, 1, nullptr);
        // The game side finds the published view by the task's range and
        // reads the player's weapon; the backend is handed what it read.
        backend.set_game_view(read_task_game_view(p.rd.data(), p.rd.size(), view.data_address, view.data_size));
        std::string e;
        EXPECT_TRUE(backend.execute_task(request, view, e)) << e;
        EXPECT_EQ(backend.interpreter_stats().triangles, 1u);
        OpenGlFast3DBackend::flush_triangles();
        glFinish();
        return pixel(width_ / 2, height_ / 2);
    }

    TempFolder folder_;
    TempFolder profile_;
    ScopedEnv assets_{"QOVA_WEAPON_ASSETS", folder_.path().string()};
    ScopedEnv options_{"QOVA_PORT_OPTIONS_CONFIG", (profile_.path() / "port-options.json").string()};
    GuestPlayer player_;
    GlWindowHooks saved_hooks_;
};

TEST_F(WeaponModelGl, TheModelReplacesTheGamesWeaponUnlessTheOptionIsOff) {
    apply_port_options_change([](PortOptions& o) { o.calibratedWeaponModels = true; });
    EXPECT_TRUE(is_rgb(run_task_centre(), kModelColour[0], kModelColour[1], kModelColour[2]));

    apply_port_options_change([](PortOptions& o) { o.calibratedWeaponModels = false; });
    EXPECT_TRUE(is_rgb(run_task_centre(), 255, 0, 0));
}

TEST_F(WeaponModelGl, WithoutAModelInTheFolderTheGamesWeaponIsDrawn) {
    std::filesystem::remove(folder_.path() / "4.kvpm");
    apply_port_options_change([](PortOptions& o) { o.calibratedWeaponModels = true; });
    EXPECT_TRUE(is_rgb(run_task_centre(), 255, 0, 0));
}

}  // namespace
