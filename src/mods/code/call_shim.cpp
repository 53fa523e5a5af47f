/*
 * Wraps a target function and its fixed argument in a single generated entry point owned by the
 * shim.
 */
#include "mods/code/call_shim.h"

namespace recomp::mods {

std::unique_ptr<CallShim> CallShim::create(GuestFunctionWithArgument* target, uint64_t argument, std::string& error) {
    auto shim = std::unique_ptr<CallShim>(new CallShim);
    if (!shim->entries_.make({{target, argument}}, error)) return nullptr;
    return shim;
}

}  // namespace recomp::mods
