/*
 * Keeps an options record in memory, fills it from its file on first use and writes it back when a
 * change alters it. Public calls take the mutex and load before they touch the record; the
 * functions ending in _locked rely on the caller holding it. A change is edited on a copy,
 * sanitized, compared, then stored, mirrored, counted and written, in that order. Code that writes
 * the record in place skips that path, so releasing the mutex does the mirroring and counting for
 * it, but not the file write. The free functions at the end forward to one shared store.
 */
#include "options/options_store.h"

#include <cstdio>
#include <string>
#include <utility>

#include "options/unreadable_options_file.h"

namespace qova::kelvane::recomp {

PortOptionsStore::PortOptionsStore() = default;

PortOptionsStore::PortOptionsStore(std::filesystem::path path) : fixed_path_(std::move(path)) {}

// A store built without a path asks port_options_path() at each call, so the result can differ
// between a read and a later write.
std::filesystem::path PortOptionsStore::file_path() const {
    return fixed_path_ ? *fixed_path_ : port_options_path();
}

namespace {

void report(const std::string& line) {
    std::fprintf(stderr, "Kelvane Recompiled: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

void PortOptionsStore::report_load_locked(const std::filesystem::path& path, const PortOptionsFileReading& reading) {
    const std::string file = "the options file " + path.string();
    switch (reading.state) {
        case PortOptionsFileState::Missing:
        case PortOptionsFileState::Read: return;
        case PortOptionsFileState::NotAFile:
            report(file + " is not read (" + reading.problem + "); the default options are used.");
            return;
        case PortOptionsFileState::Unreadable: {
            // A reading equal to the defaults is worded as default options, even if some keys did
            // match in the text.
            const bool parsed = !port_options_equal(reading.options, PortOptions{});
            report(file + " cannot be used as it is (" + reading.problem + "); " +
                   (parsed ? "the settings found in it" : "the default options") +
                   " are used, and it is kept beside the new file as " + path.filename().string() +
                   ".unreadable-<UTC time> when an option changes.");
            return;
        }
    }
}

void PortOptionsStore::report_write_locked(const std::filesystem::path& path, bool ok, const std::string& error) {
    if (ok) {
        write_failing_ = false;
        return;
    }
    // Three failures in a row print one line; a success clears the flag, so the next failure after
    // it is printed again.
    if (write_failing_) return;
    write_failing_ = true;
    report("the options file " + path.string() + " could not be written (" + error +
           "); option changes are kept only until the program ends.");
}

void PortOptionsStore::ensure_loaded_locked() {
    // The flag is set after the first attempt whatever it found, so a missing or unreadable file
    // is not read again by this store.
    if (loaded_) return;
    const std::filesystem::path path = file_path();
    PortOptionsFileReading reading = read_port_options_file_checked(path);
    report_load_locked(path, reading);
    keep_unreadable_ = reading.state == PortOptionsFileState::Unreadable;
    options_ = reading.options;
    // The load itself counts as a change, taking the count from 0 to 1 even when the record stays
    // at its defaults.
    count_change_locked();
    loaded_ = true;
    publish_mirrors_locked();
}

PortOptionsWriteResult PortOptionsStore::write_file_locked() {
    const std::filesystem::path path = file_path();
    std::string error;
    // Runs before the write because the rename would otherwise replace the only copy of the
    // player's damaged file. The flag is cleared only once keeping succeeded, so a failure here
    // blocks this write and is tried again at the next one.
    if (keep_unreadable_) {
        std::filesystem::path kept;
        if (!keep_unreadable_options_file(path, kept, error)) {
            // Not replaced while it cannot be kept; the next change tries again.
            report_write_locked(path, false, "the unusable file there " + error);
            return PortOptionsWriteResult::ReplaceFailed;
        }
        keep_unreadable_ = false;
        if (!kept.empty()) report("the options file that could not be used was kept as " + kept.string() + ".");
    }
    const PortOptionsWriteResult result = write_port_options_file(options_, path, error);
    report_write_locked(path, result == PortOptionsWriteResult::Written, error);
    return result;
}

bool PortOptionsStore::store_if_changed_locked(const PortOptions& sanitized) {
    // Both sides need to be sanitized: a NaN compares unequal to itself and would make every call
    // look like a change and rewrite the file.
    if (port_options_equal(sanitized, options_)) return false;
    options_ = sanitized;
    // The mirrors go out before the count, so a thread that acquires the new count also sees the
    // new volume, although that store is relaxed.
    publish_mirrors_locked();
    count_change_locked();
    write_file_locked();  // a failed write keeps the change in memory
    return true;
}

void PortOptionsStore::publish_mirrors_locked() {
    volume_mirror_.store(options_.masterVolume, std::memory_order_relaxed);
    look_spring_mirror_.store(options_.lookSpring ? 1 : 0, std::memory_order_release);
}

void PortOptionsStore::count_change_locked() {
    ++change_count_;
    change_count_mirror_.store(change_count_, std::memory_order_release);
    // A write made in place before this step is covered by it.
    if (counted_before_direct_) *counted_before_direct_ = options_;
}

PortOptions& PortOptionsStore::options_locked() noexcept {
    // Only the first call in a hold takes the copy. Taking it again at a second call would absorb
    // a write made between the two, and that write would never be counted.
    if (!counted_before_direct_) counted_before_direct_.emplace(options_);
    return options_;
}

// Compares the record with the copy taken by options_locked(). For example, setting the volume
// from 1.0 to 0.5 in place adds one to the count at release, however many fields were written,
// while calling options_locked() just to read adds nothing.
void PortOptionsStore::settle_direct_writes_locked() noexcept {
    if (!counted_before_direct_) return;
    if (!loaded_) {
        // Written before the load, which replaces the instance anyway; the
        // mirrors keep saying "not loaded".
        counted_before_direct_.reset();
        return;
    }
    const bool written = !port_options_equal(*counted_before_direct_, options_);
    counted_before_direct_.reset();
    publish_mirrors_locked();
    if (written) count_change_locked();
}

void PortOptionsStore::Mutex::unlock() noexcept {
    // Still under the mutex: a reader that sees the new count and then takes
    // the mutex copies the instance as it was written.
    store_.settle_direct_writes_locked();
    mutex_.unlock();
}

bool PortOptionsStore::refresh(PortOptions& copy, std::uint64_t& seen) {
    // The mirror is stored after the instance changed, under the mutex: a
    // count equal to `seen` means no change has been counted since `copy`.
    if (seen != kNotRefreshed && change_count_mirror_.load(std::memory_order_acquire) == seen) return false;
    std::lock_guard lock(mutex_);
    ensure_loaded_locked();
    copy = options_;
    seen = change_count_;
    return true;
}

bool PortOptionsStore::look_spring() {
    const int mirrored = look_spring_mirror_.load(std::memory_order_acquire);
    // A negative mirror means the file has not been loaded; snapshot() then loads it under the
    // mutex, which also sets the mirror for later calls.
    return mirrored >= 0 ? mirrored != 0 : snapshot().lookSpring;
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
    // Editing a copy leaves the record untouched if `change` throws, and lets the result be
    // sanitized before anyone can see it. Setting the volume to 1.5 gives 1.0 here; if it was 1.0
    // already, nothing is stored or written and the result is false.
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
bool refresh_port_options_snapshot(PortOptions& copy, std::uint64_t& seen) {
    return port_options_store().refresh(copy, seen);
}
std::uint64_t port_options_change_count() { return port_options_store().change_count(); }
void load_port_options() { port_options_store().load(); }
float port_options_master_volume() noexcept { return port_options_store().master_volume(); }
bool port_options_look_spring() { return port_options_store().look_spring(); }
void set_fullscreen_option(bool on) { port_options_store().set_fullscreen(on); }
void set_master_volume_option(float gain) { port_options_store().set_master_volume(gain); }
bool apply_port_options_change(const std::function<void(PortOptions&)>& change) {
    return port_options_store().apply_change(change);
}

// These three take no lock themselves: the caller holds this mutex across the load, its in-place
// edits and the write, so that no other thread gets in between.
PortOptionsStore::Mutex& port_options_mutex() { return port_options_store().mutex(); }
void ensure_port_options_loaded() { port_options_store().ensure_loaded_locked(); }
void write_port_options_file() { port_options_store().write_file_locked(); }

}  // namespace qova::kelvane::recomp
