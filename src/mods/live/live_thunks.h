#pragma once
// Entry points made at run time: each is a few bytes of x86-64 code that
// calls a host routine with the caller's two arguments (rdram, context) and a
// fixed third one, so a GuestFunction pointer can stand for "this routine
// with this argument" (a live-made function, a call shim). The code lives in
// one block that is written while writable and then made executable, never
// both.
//
// An entry puts the argument in the convention's third argument register and
// jumps to the routine: it leaves the stack pointer, the caller's first two
// arguments and every callee-saved register alone, so the routine returns
// straight to the entry's caller and uses the caller's stack as its own (the
// shadow space and alignment the caller set up for a call). Having never
// moved the stack or saved a register, an entry needs no unwind description
// on a system that asks for one for code that does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_call_convention.h"
#include "runtime/contract/guest_contract.h"

namespace recomp::mods::live {

using EntryRoutine = void (*)(uint8_t* rdram, GuestContext* ctx, uint64_t argument);

struct EntryRequest {
    EntryRoutine routine;
    uint64_t argument;
};

class EntryPoints {
public:
    // Makes one entry per request, in order, for routines of `convention`
    // (the host's own unless a test asks for the other form). False with
    // `error` when the system refuses the memory or the host is not x86-64;
    // the object then holds no entries.
    bool make(const std::vector<EntryRequest>& requests, std::string& error,
              platform::CallConvention convention = platform::kHostCallConvention);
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

// Writes the kEntryBytes of one entry at `at` in `convention` (one of the
// two x86-64 ones); the code runs wherever it is copied to.
void write_entry(uint8_t* at, const EntryRequest& request, platform::CallConvention convention);

}  // namespace recomp::mods::live
