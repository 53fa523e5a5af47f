// VR auto-start against the system's own process list (the process snapshot
// on Windows, the process folder on Linux): a real server process under each
// name that counts, with the manifest named by XR_RUNTIME_JSON.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "named_process.h"
#include "render/xr_auto_start.h"
#include "weapon_fixtures.h"

namespace {
using namespace qova::kelvane::recomp;
using weapon_test::ScopedEnv;
using weapon_test::TempFolder;
using weapon_test::write_file;

TEST(AutoStartSystem, TheSystemsProcessListShowsTheServer) {
    struct Case {
        const char* manifest;
        const char* server;  // null: none runs
        bool permitted;
        const char* reason;
    };
    const Case cases[] = {
        {"steamvr.json", "vrserver.exe", true,
         "SteamVR manifest is selected and vrserver.exe is running; guarded OpenXR initialization is permitted"},
        {"virtualdesktop.json", "VirtualDesktop.Streamer.exe", true,
         "Virtual Desktop manifest is selected and VirtualDesktop.Streamer.exe is running; guarded OpenXR "
         "initialization is permitted"},
        {"steamvr.json", nullptr, false, "SteamVR is selected but vrserver.exe is not running; AUTO remains on desktop"},
    };
    TempFolder temp;
    ScopedXrAutoStartFolders system({temp.path() / "etc", {}});
    for (const Case& c : cases) {
        const auto manifest = temp.path() / c.manifest;
        write_file(manifest, "{}");
        ScopedEnv variable("XR_RUNTIME_JSON", manifest.string());
        std::optional<kvtest::NamedProcess> server;
        if (c.server) {
            server.emplace(temp.path(), c.server);
            ASSERT_TRUE(server->started()) << c.server;
        }
        std::string reason;
        EXPECT_EQ(auto_xr_start_permitted(reason), c.permitted) << c.manifest;
        EXPECT_EQ(reason, c.reason) << c.manifest;
    }
}

}  // namespace
