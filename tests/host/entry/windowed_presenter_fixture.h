#pragma once
// The windowed presenter's tests: a fake desktop renderer in its port, and the
// live-frame channel under the launch flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gbi_kit.h"
#include "graphics/live_frame_backend.h"
#include "host/entry/host_callbacks.h"
#include "host/entry/host_port.h"
#include "host/entry/windowed_presenter_context.h"
#include "host/launcher/host_launch_state.h"
#include "host/run/run_status.h"
#include "platform/process_identity.h"
#include "platform/shared_memory.h"

// Shared by the test files of one program, so that each suite has one fixture.
namespace windowed_presenter_test {
using namespace qova::kelvane;

struct Fake {
    bool init_ok = true;
    std::string init_error = "no display";
    bool window_open = true;
    bool present_ok = true;
    int stops = 0;
    std::vector<std::string> boxes;
};
inline Fake g_fake;

inline uint32_t g_task_address = 0x80100000u;

inline DesktopRendererPort fake_port() {
    return {
        [](std::string& error, bool) {
            if (!g_fake.init_ok) error = g_fake.init_error;
            return g_fake.init_ok;
        },
        [] { return 0u; },
        [] { return std::string("Desktop active"); },
        [] { return true; },
        [] { return g_fake.window_open; },
        [](std::string& error) {
            if (!g_fake.present_ok) error = "swap failed";
            return g_fake.present_ok;
        },
        [] { ++g_fake.stops; },
        [](const std::string& text) { g_fake.boxes.push_back(text); },
    };
}

class WindowedPresenter : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = Fake{};
        reset_run_status_for_testing();
        presenter.renderer = fake_port();
        presenter.task_source = [] { return g_task_address; };
    }

    // What each case's presenter is built with: the fake renderer, a scripted task source.
    PresenterParts presenter;

    // The callbacks' own state (the RDRAM base, the renderer flag), fresh for each case.
    const HostPort host_port{kGameId, nullptr};
};

// The live-frame channel under the launch flag, without a desktop.
class WindowedPresenterLive : public WindowedPresenter {
protected:
    void SetUp() override {
        WindowedPresenter::SetUp();
        LaunchOptions options;
        options.desktop_presentation = 0;
        options.live_frame = 1;
        store_host_launch_state(options);
        presenter.live_frame_name = name;
    }
    void TearDown() override {
        store_host_launch_state(LaunchOptions{});
        platform::remove_shared_memory_name(name);
    }
    const std::string name = "/kv_headless_live_" + std::to_string(platform::current_process_id());
};

// An F3DEX2 task of one triangle in `rd`.
inline consoleos::OSTask triangle_task(gbikit::RdramBuilder& rd) {
    namespace x2 = gbikit::f3dex2;
    const uint32_t v = rd.vertices({{0, 0, 0, 0, 0, {255, 0, 0, 255}},
                                    {10, 0, 0, 0, 0, {0, 255, 0, 255}},
                                    {0, 10, 0, 0, 0, {0, 0, 255, 255}}});
    const uint32_t list = rd.list({x2::vtx(3, 0, 0x80000000u | v), x2::tri1(0, 1, 2), x2::end_dl()});
    const uint32_t ucode = rd.text("text", 64);
    const uint32_t data = rd.text(gbikit::kF3dex2Banner, 256);
    rd.os_task(0x100, 1, 0x80000000u | ucode, 64, 0x80000000u | data, 256, 0x80000000u | list, 24);
    consoleos::OSTask task{};
    task.type = consoleos::kGraphicsTaskType;
    task.ucode = 0x80000000u | ucode;
    task.ucode_size = 64;
    task.ucode_data = 0x80000000u | data;
    task.ucode_data_size = 256;
    task.data_ptr = 0x80000000u | list;
    task.data_size = 24;
    return task;
}

}  // namespace windowed_presenter_test
