#pragma once
// The Controller Pak: a 32,768-byte image in memory, loaded once at start-up,
// serving the joybus's pak reads and writes. Every accepted write replaces the
// whole pak file on disk (temporary file beside it, flushed, renamed over it,
// folder flushed) before the image changes, so a crash at any moment leaves
// either the old or the new file, complete.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace qova::kelvane {

inline constexpr std::size_t kControllerPakSize = 32768;
using ControllerPakImage = std::array<uint8_t, kControllerPakSize>;

// Writes `image` (32,768 bytes) to a new temporary file beside `target`, named
// <target>.tmp.<pid>.<tick ms>.<attempt>, flushed to disk. On success
// `temporary` names it; on failure nothing is left behind.
bool write_temporary_controller_pak(const std::filesystem::path& target, const uint8_t* image,
                                    std::filesystem::path& temporary, std::string& error);

// Moves `temporary` onto `target` and flushes the folder. `replace` allows an
// existing target to be replaced; without it an existing target (even a
// dangling link) makes the move fail. On failure the temporary file is
// deleted. `target_replaced` (optional) tells whether the target now holds the
// new file: true only when the rename happened and the folder flush failed.
bool install_controller_pak(const std::filesystem::path& temporary, const std::filesystem::path& target,
                            bool replace, std::string& error, bool* target_replaced = nullptr);

// Records a run failure (code, detail); the program entry installs the run
// status's recorder. Called without any pak lock held.
using PakFailureRecorder = std::function<void(std::string code, std::string detail)>;

// The failure code recorded when a pak write does not reach the file.
inline constexpr const char* kControllerPakWriteFailed = "controller_pak_write_failed";

class ControllerPakStorage {
public:
    // Start-up: loads the pak file into the image. A symbolic link is resolved
    // here, once: every later write replaces the file the link pointed to at
    // load. Errors: "controller pak must be exactly 32,768 bytes" (missing, not
    // a regular file, or another size) and "controller pak could not be read".
    bool load(const std::filesystem::path& pak_path, std::string& error);
    // Start-up without a pak: the controller is present, every pak access fails.
    void use_no_pak();

    bool read(int32_t channel, uint64_t offset, uint8_t* data, uint64_t length);
    bool write(int32_t channel, uint64_t offset, const uint8_t* data, uint64_t length);

    void set_failure_recorder(PakFailureRecorder recorder);

    bool pak_present() const { return pak_present_ != 0; }
    bool controller_present() const { return controller_present_ != 0; }
    uint64_t read_count() const { return read_count_.load(std::memory_order_relaxed); }
    uint64_t write_count() const { return write_count_.load(std::memory_order_relaxed); }
    std::filesystem::path pak_path() const;
    ControllerPakImage image() const;

private:
    mutable std::mutex lock_;
    ControllerPakImage image_{};
    std::filesystem::path path_;
    uint8_t pak_present_ = 0;
    uint8_t controller_present_ = 0;
    std::atomic<uint64_t> read_count_{0};
    std::atomic<uint64_t> write_count_{0};
    PakFailureRecorder recorder_;
};

// The process-wide pak and the joybus's callbacks.
ControllerPakStorage& controller_pak_storage();
// The process-wide pak back to a fresh process's: neither a controller nor a
// pak, nothing counted, no failure recorder. For tests that run several cases
// in one process, while nothing else uses the pak.
void reset_controller_pak_storage_for_testing();
bool read_controller_pak(int32_t channel, uint64_t offset, uint8_t* data, uint64_t length);
bool write_controller_pak(int32_t channel, uint64_t offset, const uint8_t* data, uint64_t length);

// The program entry's pak step: with `no_pak` no file is read (controller
// present, no pak); with an empty path nothing is loaded (no controller, no
// pak); otherwise the file is loaded as by ControllerPakStorage::load.
bool load_controller_pak_for_run(bool no_pak, const std::filesystem::path& pak_path, std::string& error);

}  // namespace qova::kelvane
