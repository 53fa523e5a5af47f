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

#include "runtime/contract/guest_contract.h"

namespace recomp::mods {

using GuestFunctionWithArgument = void(uint8_t* rdram, GuestContext* ctx, uint64_t argument);

class CallShim {
public:
    // Null (and `error`) when the system refuses the pages.
    static std::unique_ptr<CallShim> create(GuestFunctionWithArgument* target, uint64_t argument, std::string& error);
    ~CallShim();
    CallShim(const CallShim&) = delete;
    CallShim& operator=(const CallShim&) = delete;

    GuestFunction* entry() const { return reinterpret_cast<GuestFunction*>(code_); }

private:
    CallShim(uint8_t* code, std::size_t size) : code_(code), size_(size) {}
    uint8_t* code_;
    std::size_t size_;
};

}  // namespace recomp::mods
