#pragma once
// The save store: the cartridge save memory of the current game as a byte
// buffer backed by one file, <runtime folder>/saves/[<sub-folder>/]<name>.bin,
// written by a thread of its own through the backup-safe files.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/os/sync/host_semaphore.h"

namespace recomp {

// Bytes of save memory for a console save type (0 for an unknown type).
std::size_t save_buffer_size(uint32_t save_type);

// True when `part` can be used as one path component under the saves folder:
// not empty, no separator ('/' or '\\'), no drive or stream colon, no NUL, and
// not made only of dots ("." and ".." would leave the folder).
bool is_safe_save_path_component(std::string_view part);

// What the saving thread shows when a write fails.
inline constexpr const char* kSaveWriteFailedMessage =
    "Failed to write to the save file. Check your file permissions and whether the save folder has been "
    "moved to Dropbox or similar, as this can cause issues.";

class SaveStore {
public:
    SaveStore() = default;
    ~SaveStore();
    SaveStore(const SaveStore&) = delete;
    SaveStore& operator=(const SaveStore&) = delete;

    // Points the store at saves/<current game id>.bin, sizes the buffer by the
    // published save type, reads the file and starts the saving thread (once;
    // a later call only re-reads). With no current game (the run was ended
    // before the game started) nothing starts. Throws when the runtime folder is not set,
    // when the saves folder cannot be created (std::filesystem::filesystem_error)
    // or when the thread cannot be started (std::system_error).
    void start(uint8_t* rdram);

    // Switches to saves/<sub_folder>/<name>.bin and reads it into the buffer.
    // A write in progress first finishes on the old file. An empty sub-folder
    // means none. A sub-folder or name that could leave the saves folder is
    // refused: false, nothing changes, and `refusal` (when given) says why.
    // Throws std::filesystem::filesystem_error when the folder cannot be created.
    bool change_save_file(std::string_view sub_folder, std::string_view name, std::string* refusal = nullptr);

    std::filesystem::path save_file_path() const;

    // Waits for the saving thread to end (it ends once the run is quitting).
    // Nothing when it is not running; from the saving thread itself it throws
    // std::system_error (resource_deadlock_would_occur).
    void join();

    // A write request: change the buffer under its mutex, then ask for a write.
    template <class F>
    void modify_buffer(F&& change) {
        std::lock_guard lock(buffer_mutex_);
        change(std::span<uint8_t>(buffer_));
    }
    void request_write() { write_requests_.release(); }

    std::vector<uint8_t> buffer_copy() const;
    bool thread_running() const;

private:
    void read_save_file(const std::filesystem::path& path);  // buffer mutex held
    void saving_thread_main();
    void write_out();
    bool should_stop() const;

    mutable std::mutex buffer_mutex_;  // the buffer and the path
    std::filesystem::path path_;
    std::vector<uint8_t> buffer_;

    consoleos::HostSemaphore write_requests_;
    consoleos::HostSemaphore swap_pending_;
    consoleos::HostSemaphore swap_ready_;

    mutable std::mutex thread_mutex_;  // running_ and the swap hand-over at thread end
    bool running_ = false;
    std::thread thread_;
    std::thread::id thread_id_;
    std::atomic<bool> stop_{false};  // set by the destructor only
};

// The process-wide store used by the game start and the mod API.
SaveStore& save_store();
void start_save_store(uint8_t* rdram);
bool change_save_file(std::string_view sub_folder, std::string_view name, std::string* refusal = nullptr);
std::filesystem::path get_save_file_path();
void join_save_store();

}  // namespace recomp
