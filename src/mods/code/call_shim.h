#pragma once
// A call shim: a small piece of generated host code with the generated-code
// signature (rdram, ctx) that calls a host function taking a third, fixed u64
// argument. Mods import natives that need the caller's mod index, and calls
// into an absent optional dependency, through shims.
//
// The code is written into read-write pages that are then made read-execute;
// its pages are never writable and executable at once. x86-64 only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mods/live/live_thunks.h"
#include "runtime/contract/guest_contract.h"

namespace recomp::mods {

using GuestFunctionWithArgument = void(uint8_t* rdram, GuestContext* ctx, uint64_t argument);

class CallShim {
public:
    // Null (and `error`) when the system refuses the pages.
    static std::unique_ptr<CallShim> create(GuestFunctionWithArgument* target, uint64_t argument, std::string& error);
    CallShim(const CallShim&) = delete;
    CallShim& operator=(const CallShim&) = delete;

    GuestFunction* entry() const { return entries_.entry(0); }

private:
    CallShim() = default;
    live::EntryPoints entries_;  // one entry: the target with the argument
};

}  // namespace recomp::mods
