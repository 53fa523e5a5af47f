// Any manifest bytes under any file name give one of the decision's reasons,
// and the recognition of a haystack never depends on anything but its text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "render/xr_auto_start.h"
#include "runtime/launch/launch_environment.h"

using namespace qova::kelvane::recomp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path folder = [] {
        const auto f = std::filesystem::temp_directory_path() / ("kv-manifest-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        return f;
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)recognise_openxr_runtime(bytes);
    const auto path = folder / "active_runtime.json";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ::setenv("XR_RUNTIME_JSON", path.c_str(), 1);
    ::recomp::reload_launch_environment();
    std::string reason;
    const bool permitted = check_selected_openxr_runtime(reason);
    if (reason.empty()) std::abort();
    if (permitted != (reason.find("is permitted") != std::string::npos)) std::abort();
    return 0;
}
