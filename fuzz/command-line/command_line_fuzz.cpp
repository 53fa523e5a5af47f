// Any argument list through the command-line reader, with a stand-in setup
// window that accepts or closes as the input says. The reader never throws;
// a refusal is Fail with one sentence and no window; usage shows no window;
// otherwise the window is shown once, on options completed from the profile,
// and its answer decides between Run and Quit.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/launcher/command_line.h"
#include "host/launcher/setup_window.h"
#include "runtime/launch/launch_environment.h"
#include "work_folder.h"

using namespace qova::kelvane;

// The reader's own overload without a window runner is never called here.
namespace qova::kelvane {
SetupWindowResult run_setup_window(LaunchOptions&, const ProfilePaths&) { std::abort(); }
}  // namespace qova::kelvane

namespace {

const std::filesystem::path& profile_folder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path path = kv_fuzz::work_folder("kv-command-line-fuzz");
        setenv("QOVA_PROFILE_DIR", path.c_str(), 1);
        ::recomp::reload_launch_environment();
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& profile = profile_folder();
    FuzzedDataProvider input(data, size);
    const bool accept = input.ConsumeBool();
    // The arguments: the rest of the input, split at NUL bytes.
    const std::string rest = input.ConsumeRemainingBytesAsString();
    std::vector<std::string> arguments{"kelvane-recompiled"};
    std::size_t start = 0;
    while (start <= rest.size() && arguments.size() < 16) {
        std::size_t end = rest.find('\0', start);
        if (end == std::string::npos) end = rest.size();
        arguments.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    if (rest.empty()) arguments.pop_back();
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());

    int windows = 0;
    LaunchOptions seen;
    const SetupWindowRunner runner = [&](LaunchOptions& options, const ProfilePaths& paths) {
        ++windows;
        seen = options;
        if (paths.root != profile) std::abort();
        return accept ? SetupWindowResult::Accepted : SetupWindowResult::Closed;
    };
    LaunchOptions options;
    options.mute = 1;  // reset by the reader
    std::string error = "stale";
    const LaunchAction action =
        parse_launch_arguments(static_cast<int>(argv.size()), argv.data(), options, error, runner);

    switch (action) {
    case LaunchAction::Fail:
        if (error.empty() || error.back() != '.' || windows != 0) std::abort();
        break;
    case LaunchAction::ShowUsage:
        if (!error.empty() || windows != 0) std::abort();
        break;
    case LaunchAction::Run:
    case LaunchAction::Quit:
        if (!error.empty() || windows != 1 || (action == LaunchAction::Run) != accept) std::abort();
        if (seen.save_folder != profile / "user-data" || seen.controller_pak_path.empty()) std::abort();
        if (seen.controller_no_pak && seen.controller_pak_path != seen.save_folder / "controller.pak") std::abort();
        if (static_cast<int>(seen.vr_startup) < 0 || static_cast<int>(seen.vr_startup) > 2) std::abort();
        if (seen.checkpoint != "none" || seen.headless != 0) std::abort();
        break;
    default:
        std::abort();
    }
    return 0;
}
