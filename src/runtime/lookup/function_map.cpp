/*
 * Keeps the loaded functions in two stores, a flat array for aligned KSEG0 words in RAM and a hash
 * map for other keys. Each write takes the writer lock, picks the store through flat_slot, and
 * updates the entry count and the chunk marks with it. Flat readers skip the lock and rely on
 * release stores paired with acquire loads.
 */
#include "runtime/lookup/function_map.h"

#include <mutex>
#include <string>

#include "platform/virtual_memory.h"

namespace recomp {

FunctionMap::FunctionMap() {
    // Fresh pages read as zero (no entry) and take memory only once written.
    // Without the reservation the map still answers, from the hash map alone.
    const std::size_t bytes = kFlatEntries * sizeof(GuestFunction*);
    std::string error;
    uint8_t* base = platform::reserve_address_space(bytes, error);
    // flat_ is set only when both steps succeed, so a non-null pointer means the whole table can
    // be written.
    if (base && platform::commit_read_write(base, bytes, error)) flat_ = reinterpret_cast<GuestFunction**>(base);
}

void FunctionMap::insert(uint32_t address, GuestFunction* function) {
    std::unique_lock lock(mutex_);
    if (GuestFunction** slot = flat_slot(address)) {
        std::atomic_ref<GuestFunction*> entry(*slot);
        GuestFunction* old = entry.load(std::memory_order_relaxed);
        // The difference keeps the count exact: a new function adds 1, replacing one adds 0, and
        // storing null over one subtracts 1.
        flat_count_ += (function != nullptr) - (old != nullptr);
        // Entry 1000 marks chunk 1 (1000 / 512), which tells clear() where to look.
        written_chunks_.set(std::size_t(slot - flat_) / kEntriesPerChunk);
        entry.store(function, std::memory_order_release);
        return;
    }
    map_[address] = function;
}

void FunctionMap::erase_if_holds(uint32_t address, GuestFunction* function) {
    std::unique_lock lock(mutex_);
    if (GuestFunction** slot = flat_slot(address)) {
        std::atomic_ref<GuestFunction*> entry(*slot);
        // Without the null test, a null argument would match an empty entry and lower the count
        // below the truth.
        if (function != nullptr && entry.load(std::memory_order_relaxed) == function) {
            entry.store(nullptr, std::memory_order_release);
            --flat_count_;
        }
        return;
    }
    auto it = map_.find(address);
    if (it != map_.end() && it->second == function) map_.erase(it);
}

void FunctionMap::clear() {
    std::unique_lock lock(mutex_);
    map_.clear();
    for (std::size_t chunk = 0; chunk < kChunks; ++chunk) {
        // Unwritten chunks already read as zero; storing to them would make their pages take
        // memory.
        if (!written_chunks_.test(chunk)) continue;
        GuestFunction** first = flat_ + chunk * kEntriesPerChunk;
        for (std::size_t i = 0; i < kEntriesPerChunk; ++i)
            std::atomic_ref<GuestFunction*>(first[i]).store(nullptr, std::memory_order_release);
    }
    written_chunks_.reset();
    flat_count_ = 0;
}

std::size_t FunctionMap::size() const {
    std::shared_lock lock(mutex_);
    return flat_count_ + map_.size();
}

GuestFunction* FunctionMap::find_in_hash_map(uint32_t address) const {
    std::shared_lock lock(mutex_);
    auto it = map_.find(address);
    return it == map_.end() ? nullptr : it->second;
}

// The loaded map's flat table for the generated code's indirect calls (C ABI); published once per process.
std::atomic<GuestFunction* const*> g_loaded_flat_table{nullptr};

FunctionMap& loaded_function_map() {
    static FunctionMap map;
    // Initialised after map, so the pointer is published only once the constructor has finished.
    static const bool published = [] {
        g_loaded_flat_table.store(map.flat_table(), std::memory_order_release);
        return true;
    }();
    (void)published;
    return map;
}

}  // namespace recomp
