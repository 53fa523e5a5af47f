#pragma once
// A mod function as the tables and the linker hold it: one host function with
// the generated-code signature, or nothing. Reading an empty handle raises
// std::bad_variant_access.
#include <variant>

#include "runtime/contract/guest_contract.h"

namespace recomp::mods {

struct ModFunctionHandle {
    std::variant<std::monostate, GuestFunction*> value;

    ModFunctionHandle() = default;
    explicit ModFunctionHandle(GuestFunction* function) {
        if (function != nullptr) value = function;
    }
    bool empty() const { return std::holds_alternative<std::monostate>(value); }
    // The function; std::bad_variant_access when the handle holds nothing.
    GuestFunction* function() const { return std::get<GuestFunction*>(value); }
};

}  // namespace recomp::mods
