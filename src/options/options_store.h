#pragma once
// The process-wide options store: one PortOptions instance behind one mutex,
// loaded from the options file on first use, changed through one change path
// that rewrites the file only when something really changed, and the state of
// the rebinding capture, guarded by the same mutex.
//
// Readers take whole-record snapshots. File reads and writes happen while the
// mutex is held, so a snapshot taken during a write waits for it.
//
// What the player is told, each as one line on standard error: an options
// file that is not a regular file or cannot be used (at the load); where an
// unusable file was kept (see unreadable_options_file.h) before the first
// write replaced it; and a write that failed, once until a write succeeds
// again (not once per change).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "options/binding_capture.h"
#include "options/options_file.h"
#include "options/port_options.h"

namespace qova::kelvane::recomp {

class PortOptionsStore {
public:
    // The file is port_options_path(), asked anew at each read and write.
    PortOptionsStore();
    // The file is `path` (used by tests and tools that keep their own store).
    explicit PortOptionsStore(std::filesystem::path path);

    PortOptionsStore(const PortOptionsStore&) = delete;
    PortOptionsStore& operator=(const PortOptionsStore&) = delete;

    // --- each of these takes the mutex ---
    PortOptions snapshot();
    // Makes `copy` a snapshot when the instance may have changed since the
    // refresh that gave it `seen` (kNotRefreshed before the first), and then
    // sets `seen` anew; otherwise touches neither and takes no mutex (the
    // change count is mirrored). For a reader that keeps its own snapshot
    // from frame to frame. True when it copied.
    static constexpr std::uint64_t kNotRefreshed = ~std::uint64_t{0};
    bool refresh(PortOptions& copy, std::uint64_t& seen);
    std::uint64_t change_count();
    void load();
    // The change path: `change` edits a copy of the instance (under the mutex;
    // it must not call back into the store); the copy is sanitized and, when it
    // differs from the instance, stored, mirrored, counted and written.
    // Returns true when the change took effect.
    bool apply_change(const std::function<void(PortOptions&)>& change);
    bool set_fullscreen(bool on);
    bool set_master_volume(float gain);

    // The volume mirror, read without the mutex.
    float master_volume() const noexcept { return volume_mirror_.load(std::memory_order_relaxed); }
    // The look-spring option as a snapshot would give it, read without the
    // mutex once the store is loaded (the game asks for it several times a
    // frame); the first read before the load loads the file.
    bool look_spring();

    // Rebinding capture (see binding_capture.h).
    void select_binding(std::uint32_t device, std::uint32_t action);
    void begin_capture(std::uint32_t slot);
    void update_capture(bool all_released, bool wanted);
    bool capture_input(std::uint8_t device, InputCode code);
    void cancel_capture();
    BindingCaptureState capture_status();
    bool capture_active();  // mirrored: takes no mutex
    std::uint64_t capture_change_count();

    // The store's mutex, a plain non-recursive mutex (use it with
    // std::lock_guard or std::unique_lock). Releasing it settles whatever was
    // written straight into the instance through options_locked() while it
    // was held: the mirrors are published again and, when the instance
    // differs from what it was at the first options_locked() of that hold
    // (or at the last counted change since), the change is counted, all
    // before the lock is let go. So every way of writing the instance is
    // seen by refresh() and the lock-free readers.
    class Mutex {
    public:
        Mutex(const Mutex&) = delete;
        Mutex& operator=(const Mutex&) = delete;
        void lock() { mutex_.lock(); }
        bool try_lock() { return mutex_.try_lock(); }
        void unlock() noexcept;

    private:
        friend class PortOptionsStore;
        explicit Mutex(PortOptionsStore& store) noexcept : store_(store) {}
        PortOptionsStore& store_;
        std::mutex mutex_;
    };

    // --- the caller holds mutex() for each of these ---
    Mutex& mutex() noexcept { return mutex_; }
    void ensure_loaded_locked();
    // Writes the instance to the file; failures leave the file as it was. The
    // first write after loading a file that could not be used first keeps that
    // file beside it (a write fails when it cannot be kept).
    PortOptionsWriteResult write_file_locked();
    // Read or write the instance in place; a write is counted and mirrored
    // when the mutex is released (see Mutex).
    PortOptions& options_locked() noexcept;
    std::uint64_t change_count_locked() const noexcept { return change_count_; }
    std::uint64_t capture_change_count_locked() const noexcept { return capture_count_; }
    BindingCaptureState capture_status_locked() const noexcept { return capture_; }
    // Stores `sanitized` when it differs from the instance (mirror, counter,
    // file). Returns true when it did.
    bool store_if_changed_locked(const PortOptions& sanitized);

private:
    std::filesystem::path file_path() const;
    void report_load_locked(const std::filesystem::path& path, const PortOptionsFileReading& reading);
    void report_write_locked(const std::filesystem::path& path, bool ok, const std::string& error);
    void publish_mirrors_locked();
    void count_change_locked();
    void publish_capture_locked();
    void settle_direct_writes_locked() noexcept;

    Mutex mutex_{*this};
    std::optional<std::filesystem::path> fixed_path_;
    PortOptions options_{};
    bool loaded_ = false;
    bool keep_unreadable_ = false;  // the loaded file could not be used: keep it before replacing it
    bool write_failing_ = false;    // the last write failed and was reported
    std::uint64_t change_count_ = 0;
    std::atomic<float> volume_mirror_{1.0f};
    std::atomic<int> look_spring_mirror_{-1};  // -1 until loaded, then 0 or 1
    std::atomic<std::uint64_t> change_count_mirror_{0};  // change_count_, for refresh()
    std::atomic<bool> capture_active_mirror_{false};     // capture_.step is not Idle
    BindingCaptureState capture_{};
    std::uint64_t capture_count_ = 0;
    // While the mutex is held and options_locked() was called: the instance
    // as last counted, to tell at the release whether it was written.
    std::optional<PortOptions> counted_before_direct_;
};

// The process-wide store; it exists, holding the default record, before any
// code can reach it.
PortOptionsStore& port_options_store();

// Thin forwarders to the process-wide store.
PortOptions snapshot_port_options();
bool refresh_port_options_snapshot(PortOptions& copy, std::uint64_t& seen);
std::uint64_t port_options_change_count();
void load_port_options();
float port_options_master_volume() noexcept;
bool port_options_look_spring();
void set_fullscreen_option(bool on);
void set_master_volume_option(float gain);
bool apply_port_options_change(const std::function<void(PortOptions&)>& change);

// For callers that hold port_options_mutex() themselves.
PortOptionsStore::Mutex& port_options_mutex();
void ensure_port_options_loaded();
void write_port_options_file();

}  // namespace qova::kelvane::recomp
