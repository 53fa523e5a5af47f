#pragma once
// The loaded-function map: guest address -> host function, as the generated
// code forms the address (KSEG0, the boot mapping, or any TLB virtual address).
//
// Nearly every look-up is of a KSEG0 address of code in RAM, on every indirect
// call of every guest thread, while the map changes only when sections load or
// unload. So KSEG0 keys live in a flat table, one entry per instruction word
// of the RAM that KSEG0 shows (address space reserved once; only the pages
// that hold entries take memory), and a look-up there reads one entry without
// a lock. Every other key (the boot mapping, TLB virtual addresses, unaligned
// keys, KSEG0 beyond RAM) lives in a hash map behind a reader/writer lock.
//
// Writers hold the writer lock for both and store flat entries atomically, so
// a lock-free reader sees the old function or the new one, never a torn one.
// An empty entry counts as missing everywhere; in the flat table a null
// function is simply no entry. Inserting at a key that is present replaces
// its function (last writer wins).
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

#include "runtime/contract/guest_contract.h"
#include "runtime/layout/console_records.h"

namespace recomp {

class FunctionMap {
public:
    FunctionMap();
    FunctionMap(const FunctionMap&) = delete;
    FunctionMap& operator=(const FunctionMap&) = delete;

    void insert(uint32_t address, GuestFunction* function);
    // Removes the address only while it still holds `function`.
    void erase_if_holds(uint32_t address, GuestFunction* function);
    // Empties the map.
    void clear();
    // Addresses that hold an entry.
    std::size_t size() const;

    // The flat table (null when it could not be reserved), for lookup().
    GuestFunction* const* flat_table() const { return flat_; }

    GuestFunction* find(uint32_t address) const {
        if (GuestFunction* const* slot = flat_slot(address))
            return std::atomic_ref<GuestFunction* const>(*slot).load(std::memory_order_acquire);
        return find_in_hash_map(address);
    }

        static constexpr std::size_t kFlatEntries = kGuestRdramSize / 4;

private:
    static constexpr std::size_t kEntriesPerChunk = 512;  // one 4 KiB page of entries
    static constexpr std::size_t kChunks = kFlatEntries / kEntriesPerChunk;

    // The flat entry of a KSEG0 instruction address in RAM, else null (also
    // when the table could not be reserved: then every key uses the hash map).
    GuestFunction** flat_slot(uint32_t address) const {
        const uint32_t offset = address - consoleos::kKseg0Base;
        if (offset >= kGuestRdramSize || (offset & 3u) != 0 || !flat_) return nullptr;
        return flat_ + (offset >> 2);
    }
    GuestFunction* find_in_hash_map(uint32_t address) const;

    GuestFunction** flat_ = nullptr;
    mutable std::shared_mutex mutex_;
    std::unordered_map<uint32_t, GuestFunction*> map_;  // under mutex_
    std::bitset<kChunks> written_chunks_;                // under mutex_: what clear() must zero
    std::size_t flat_count_ = 0;                         // under mutex_
};

// The process's map.
FunctionMap& loaded_function_map();

// The process map's flat table, published when the process map is made (null
// until then, when nothing can have been inserted).
extern std::atomic<GuestFunction* const*> g_loaded_flat_table;

// loaded_function_map().find(address), with the KSEG0 case read straight
// from the flat table: what every indirect call of the guest code pays.
inline GuestFunction* find_in_loaded_function_map(uint32_t address) {
    const uint32_t offset = address - consoleos::kKseg0Base;
    GuestFunction* const* flat = g_loaded_flat_table.load(std::memory_order_acquire);
    if (flat && offset < kGuestRdramSize && (offset & 3u) == 0)
        return std::atomic_ref<GuestFunction* const>(flat[offset >> 2]).load(std::memory_order_acquire);
    return loaded_function_map().find(address);
}

}  // namespace recomp
