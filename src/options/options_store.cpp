#include "options/options_store.h"

#include <utility>

namespace qova::kelvane::recomp {

PortOptionsStore::PortOptionsStore() = default;

PortOptionsStore::PortOptionsStore(std::filesystem::path path) : fixed_path_(std::move(path)) {}

std::filesystem::path PortOptionsStore::file_path() const {
    return fixed_path_ ? *fixed_path_ : port_options_path();
}

void PortOptionsStore::ensure_loaded_locked() {
    if (loaded_) return;
    options_ = read_port_options_file(file_path());
    ++change_count_;
    loaded_ = true;
    volume_mirror_.store(options_.masterVolume, std::memory_order_relaxed);
}

PortOptionsWriteResult PortOptionsStore::write_file_locked() {
    return write_port_options_file(options_, file_path());
}

bool PortOptionsStore::store_if_changed_locked(const PortOptions& sanitized) {
    if (port_options_equal(sanitized, options_)) return false;
    options_ = sanitized;
    volume_mirror_.store(options_.masterVolume, std::memory_order_relaxed);
    ++change_count_;
    write_file_locked();  // a failed write keeps the change in memory
    return true;
}

PortOptions PortOptionsStore::snapshot() {
    std::lock_guard lock(mutex_);
    ensure_loaded_locked();
    return options_;
}

std::uint64_t PortOptionsStore::change_count() {
    std::lock_guard lock(mutex_);
    ensure_loaded_locked();
    return change_count_;
}

void PortOptionsStore::load() {
    std::lock_guard lock(mutex_);
    ensure_loaded_locked();
}

bool PortOptionsStore::apply_change(const std::function<void(PortOptions&)>& change) {
    std::lock_guard lock(mutex_);
    ensure_loaded_locked();
    PortOptions copy = options_;
    change(copy);
    return store_if_changed_locked(sanitize_port_options(copy));
}

bool PortOptionsStore::set_fullscreen(bool on) {
    return apply_change([on](PortOptions& o) { o.fullscreen = on; });
}

bool PortOptionsStore::set_master_volume(float gain) {
    return apply_change([gain](PortOptions& o) { o.masterVolume = gain; });
}

PortOptionsStore& port_options_store() {
    // Made on first use, so it holds the default record before anyone can read it,
    // whichever static initialiser asks first.
    static PortOptionsStore store;
    return store;
}

PortOptions snapshot_port_options() { return port_options_store().snapshot(); }
std::uint64_t port_options_change_count() { return port_options_store().change_count(); }
void load_port_options() { port_options_store().load(); }
float port_options_master_volume() noexcept { return port_options_store().master_volume(); }
void set_fullscreen_option(bool on) { port_options_store().set_fullscreen(on); }
void set_master_volume_option(float gain) { port_options_store().set_master_volume(gain); }
bool apply_port_options_change(const std::function<void(PortOptions&)>& change) {
    return port_options_store().apply_change(change);
}

std::mutex& port_options_mutex() { return port_options_store().mutex(); }
void ensure_port_options_loaded() { port_options_store().ensure_loaded_locked(); }
void write_port_options_file() { port_options_store().write_file_locked(); }

}  // namespace qova::kelvane::recomp
