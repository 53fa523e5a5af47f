#include "runtime/game/save_store.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/file_system.h"
#include "platform/host_thread.h"
#include "runtime/game/backup_file.h"
#include "runtime/game/game_services.h"

namespace recomp {
namespace {

constexpr std::chrono::microseconds kWriteWait{10'000};
constexpr int kMaxSignalsPerPass = 129;

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Takes the write requests pending now, at most kMaxSignalsPerPass; true
// when there was one.
bool take_pending_requests(consoleos::HostSemaphore& requests) {
    int taken = 0;
    while (taken < kMaxSignalsPerPass && requests.try_acquire()) ++taken;
    return taken > 0;
}

std::filesystem::path saves_folder() {
    std::filesystem::path folder = services_config_folder();
    if (folder.empty()) throw std::runtime_error("The runtime folder is not set; the save file has no place.");
    return folder / "saves";
}

}  // namespace

std::size_t save_buffer_size(uint32_t save_type) {
    switch (save_type) {
        case 1: return 512;
        case 2: return 2048;
        case 3: return 32768;
        case 4:
        case 5: return 131072;
        default: return 0;
    }
}

bool is_safe_save_path_component(std::string_view part) {
    if (part.empty()) return false;
    if (part.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
    return !std::all_of(part.begin(), part.end(), [](char c) { return c == '.'; });
}

SaveStore::~SaveStore() {
    std::thread thread;
    {
        std::lock_guard lock(thread_mutex_);
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        stop_.store(true);
        thread.join();
    }
}

void SaveStore::start(uint8_t* rdram) {
    (void)rdram;  // handed to the saving thread by design; it does not use guest memory
    const std::optional<std::string> game_id = services_current_game_id();
    // The run was ended between the game's selection and its start (the quit
    // clears the current game): there is no save file to open.
    if (!game_id) return;
    std::filesystem::path path = saves_folder() / path_from_utf8(*game_id + ".bin");
    {
        std::lock_guard lock(buffer_mutex_);
        buffer_.assign(save_buffer_size(services_save_type()), 0);
        read_save_file(path);
        path_ = std::move(path);
    }
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) return;
    thread_ = platform::start_host_thread([this] { saving_thread_main(); });
    thread_id_ = thread_.get_id();
    running_ = true;
}

void SaveStore::read_save_file(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) platform::make_folders_or_throw(folder);
    const std::optional<std::vector<uint8_t>> stored = read_with_backup_fallback(path, buffer_.size());
    if (!stored) {
        std::fill(buffer_.begin(), buffer_.end(), uint8_t{0});
        return;
    }
    // A shorter file fills only its own length; the rest keeps what it held.
    std::copy(stored->begin(), stored->end(), buffer_.begin());
}

bool SaveStore::change_save_file(std::string_view sub_folder, std::string_view name, std::string* refusal) {
    if (!sub_folder.empty() && !is_safe_save_path_component(sub_folder)) {
        if (refusal) *refusal = "The save sub-folder \"" + std::string(sub_folder) + "\" is not a plain folder name.";
        return false;
    }
    if (!is_safe_save_path_component(name)) {
        if (refusal) *refusal = "The save name \"" + std::string(name) + "\" is not a plain file name.";
        return false;
    }

    // Let a write in progress finish on the old file first. When the saving
    // thread is not running (before the game starts, after the run ended)
    // nothing can be writing, so the switch happens at once.
    bool handed_over = false;
    {
        std::lock_guard lock(thread_mutex_);
        if (running_) {
            swap_pending_.release();
            handed_over = true;
        }
    }
    if (handed_over) swap_ready_.acquire();

    std::filesystem::path path = saves_folder();
    if (!sub_folder.empty()) path /= path_from_utf8(sub_folder);
    path /= path_from_utf8(std::string(name) + ".bin");

    std::lock_guard lock(buffer_mutex_);
    read_save_file(path);
    path_ = std::move(path);
    return true;
}

std::filesystem::path SaveStore::save_file_path() const {
    std::lock_guard lock(buffer_mutex_);
    return path_;
}

std::vector<uint8_t> SaveStore::buffer_copy() const {
    std::lock_guard lock(buffer_mutex_);
    return buffer_;
}

bool SaveStore::thread_running() const {
    std::lock_guard lock(thread_mutex_);
    return running_;
}

void SaveStore::join() {
    std::thread thread;
    {
        std::lock_guard lock(thread_mutex_);
        if (!thread_.joinable()) return;
        if (std::this_thread::get_id() == thread_id_)
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        thread = std::move(thread_);
    }
    thread.join();
}

bool SaveStore::should_stop() const { return stop_.load() || services_exit_requested(); }

void SaveStore::saving_thread_main() {
    while (!should_stop()) {
        int taken = 0;
        while (taken < kMaxSignalsPerPass && write_requests_.try_acquire_for(kWriteWait)) ++taken;
        if (taken > 0) write_out();
        if (swap_pending_.try_acquire()) {
            // Writes asked for before the switch belong to the old file: write
            // them there before the buffer is reloaded from the new one.
            if (take_pending_requests(write_requests_)) write_out();
            swap_ready_.release();
        }
    }
    // A write asked for just before the quit is not dropped.
    if (take_pending_requests(write_requests_)) write_out();
    std::lock_guard lock(thread_mutex_);
    running_ = false;
    // Callers that asked for a switch while the thread was still running get
    // their answer; later ones switch directly.
    while (swap_pending_.try_acquire()) swap_ready_.release();
}

void SaveStore::write_out() {
    std::vector<uint8_t> contents;
    std::filesystem::path path;
    {
        std::lock_guard lock(buffer_mutex_);
        contents = buffer_;
        path = path_;
    }
    // Save memory has no inner structure to check: a current file becomes the
    // backup when it fits the buffer (a larger one is not a save of this game).
    BackupSafeFormat format;
    format.max_bytes = contents.size();
    std::string error;
    if (!write_backup_safe_file(path, contents, format, error)) services_show_error_message(kSaveWriteFailedMessage);
}

SaveStore& save_store() {
    // Never destroyed: the saving thread may still be running at process exit.
    static SaveStore* store = new SaveStore();
    return *store;
}

void start_save_store(uint8_t* rdram) { save_store().start(rdram); }

bool change_save_file(std::string_view sub_folder, std::string_view name, std::string* refusal) {
    return save_store().change_save_file(sub_folder, name, refusal);
}

std::filesystem::path get_save_file_path() { return save_store().save_file_path(); }

void join_save_store() { save_store().join(); }

}  // namespace recomp
