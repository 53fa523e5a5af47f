#pragma once
// Entry points made at run time: each is a few bytes of x86-64 code that
// calls a host routine with the caller's two arguments (rdram, context) and a
// fixed third one, so a GuestFunction pointer can stand for "this routine
// with this argument" (a live-made function, a call shim). The code lives in
// one block that is written while writable and then made executable, never
// both.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/contract/guest_contract.h"

namespace recomp::live {

using EntryRoutine = void (*)(uint8_t* rdram, GuestContext* ctx, uint64_t argument);

struct EntryRequest {
    EntryRoutine routine;
    uint64_t argument;
};

class EntryPoints {
public:
    // Makes one entry per request, in order. False with `error` when the
    // system refuses the memory; the object then holds no entries.
    bool make(const std::vector<EntryRequest>& requests, std::string& error);
    std::size_t size() const { return entries_.size(); }
    GuestFunction* entry(std::size_t index) const { return entries_[index]; }

    EntryPoints() = default;
    ~EntryPoints();
    EntryPoints(const EntryPoints&) = delete;
    EntryPoints& operator=(const EntryPoints&) = delete;

private:
    void release();
    uint8_t* code_ = nullptr;
    std::size_t bytes_ = 0;
    std::vector<GuestFunction*> entries_;
};

// Bytes of one entry.
inline constexpr std::size_t kEntryBytes = 32;

}  // namespace recomp::live
