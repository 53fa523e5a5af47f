// The process-wide store and its forwarding functions, on the file that the
// host names through QOVA_PORT_OPTIONS_CONFIG.
#include <gtest/gtest.h>

#include "environment_values.h"
#include "options/binding_capture.h"
#include "options/options_store.h"
#include "options_test_support.h"
#include "runtime/launch/launch_environment.h"

namespace {
using namespace qova::kelvane::recomp;
using options_test::read_text;
using options_test::TempFolder;
using options_test::write_text;

// The store lives as long as the process, so each step builds on the counts and values left by the
// one before; the first checks hold only if nothing has loaded the options earlier in this
// process.
TEST(ProcessOptionsStore, ForwardersWorkOnTheConfiguredFile) {
    TempFolder dir;
    const auto path = dir / "user-data" / "port-options.json";
    std::filesystem::create_directories(path.parent_path());
    // The 30 given to binding 9 comes back in the capture steps below, where it passes to binding
    // 0.
    write_text(path, R"({"masterVolume": 0.4, "keyBind9Primary": 30})");
    kvtest::set_environment_value("QOVA_PORT_OPTIONS_CONFIG", path.string());
    ASSERT_EQ(kvtest::environment_value("QOVA_PORT_OPTIONS_CONFIG"), path.string());
    ::recomp::reload_launch_environment();

    EXPECT_EQ(port_options_master_volume(), 1.0f);  // the mirror before the load
    load_port_options();
    EXPECT_EQ(port_options_master_volume(), 0.4f);
    EXPECT_EQ(port_options_change_count(), 1u);
    EXPECT_EQ(snapshot_port_options().keyBind[9].primary, 30);

    set_fullscreen_option(false);  // already false: nothing happens
    EXPECT_EQ(port_options_change_count(), 1u);
    // The load counted 1, so these two effective changes bring the count to 2 and then 3.
    set_fullscreen_option(true);
    set_master_volume_option(0.8f);
    EXPECT_EQ(port_options_change_count(), 3u);
    EXPECT_EQ(port_options_master_volume(), 0.8f);
    EXPECT_TRUE(apply_port_options_change([](PortOptions& o) { o.lookSpring = true; }));
    EXPECT_TRUE(parse_port_options_text(read_text(path)).lookSpring);

    {
        // The in-place edit and the explicit file write share one hold of the mutex; the block
        // ends it before the file is checked.
        std::lock_guard lock(port_options_mutex());
        ensure_port_options_loaded();
        port_options_store().options_locked().swapSticks = true;
        write_port_options_file();
    }
    EXPECT_TRUE(parse_port_options_text(read_text(path)).swapSticks);

    pc_options_select_binding(0, 9);
    begin_binding_capture(0);
    EXPECT_TRUE(binding_capture_active());
    update_binding_capture(true, true);
    EXPECT_EQ(binding_capture_status().step, BindingCaptureStep::AwaitInput);
    EXPECT_TRUE(capture_binding_input(0, 26));
    // Binding 9 held 30 and now takes 26, so binding 0 receives the 30 and the two do not share a
    // code.
    EXPECT_EQ(snapshot_port_options().keyBind[0].primary, 30);
    EXPECT_EQ(parse_port_options_text(read_text(path)).keyBind[9].primary, 26);
    // Compared with a saved value, because the capture steps above may already have moved this
    // counter.
    const auto n = binding_capture_change_count();
    cancel_binding_capture();
    EXPECT_EQ(binding_capture_change_count(), n + 1);
    // The capture is checked as inactive only after one more update follows the cancel.
    update_binding_capture(true, true);
    EXPECT_FALSE(binding_capture_active());
}

}  // namespace
