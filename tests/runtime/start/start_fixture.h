#pragma once
// Runs of the runtime start, each in a child process of its own (the runtime
// starts once per process and its exit flag is never cleared): the test
// program started again on the running case. With a renderer
// that draws nothing and a shared page for what the child saw.
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/process_identity.h"
#include "runtime/os/events/renderer_context.h"
#include "runtime/os/events/runtime_callbacks.h"

namespace start_fixture {

class NullRenderer final : public consoleos::renderer::RendererContext {
public:
    bool is_valid() override { return true; }
    uint32_t get_setup_result() override { return 0; }
    uint32_t get_graphics_api() override { return 0; }
    bool handle_update_config(const consoleos::renderer::GraphicsConfig&,
                              const consoleos::renderer::GraphicsConfig&) override {
        return true;
    }
    void reserved_hook() override {}
    void handle_sp_task(const consoleos::OSTask&) override {}
    void handle_dummy_workload(uint32_t) override {}
    void handle_screen_update() override {}
    bool uses_independent_presentation() override { return false; }
    void present_independent_frame() override {}
    void shutdown() override {}
    uint32_t get_display_refresh_rate() override { return 60; }
    float get_resolution_scale() override { return 1.0f; }
};

inline std::unique_ptr<consoleos::renderer::RendererContext> make_null_renderer(uint8_t*, consoleos::WindowHandle,
                                                                               uint8_t) {
    return std::make_unique<NullRenderer>();
}

// Runs `body` in a child that a hang ends after `seconds`; returns its exit
// status, or 128 + signal. The child is this test program started again on
// the running case, on every system (child_process.h): the case runs from
// its start there, so `body` makes the run's whole set-up itself. What the
// child saw goes back in a shared page (shared_page.h) that the case makes
// before this call.
template <class F>
int run_in_child(F body, unsigned seconds = 30) {
    return ::run_in_started_child_for(seconds, [&] { return body(); });
}

// A cartridge image: .z64 signature, `name` at 0x20, boot bytes from 0x1000.
inline std::vector<uint8_t> make_image(std::size_t size, const std::string& name,
                                       const std::vector<uint8_t>& boot) {
    std::vector<uint8_t> image(size, 0);
    const uint8_t signature[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(image.data(), signature, 4);
    std::memcpy(image.data() + 0x20, name.data(), std::min<std::size_t>(name.size(), 20));
    std::memcpy(image.data() + 0x1000, boot.data(), boot.size());
    return image;
}

inline uint64_t digest(const std::vector<uint8_t>& image) { return XXH3_64bits(image.data(), image.size()); }

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::filesystem::path fresh_folder(const std::string& tag) {
    auto folder = std::filesystem::temp_directory_path() /
                  ("kv-start-" + tag + "-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(std::rand()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace start_fixture
