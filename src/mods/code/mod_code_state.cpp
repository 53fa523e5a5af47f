#include "mods/code/mod_code_state.h"

#include "mods/code/call_shim.h"
#include "mods/code/saved_jumps.h"

namespace recomp::mods {

ModFunctionHandle ModCodeEntry::find_export(const std::string& name) const {
    if (auto code = code_exports.find(name); code != code_exports.end() && code_handle)
        return code_handle->get_function_handle(code->second);
    if (auto native = native_exports.find(name); native != native_exports.end()) return ModFunctionHandle(native->second);
    return {};
}

ModCodeState::ModCodeState() = default;
// A state that goes while rebuilt code is in place must not leave the game's
// functions jumping into code that is freed with it.
ModCodeState::~ModCodeState() { undo_rebuilt_jumps(*this); }

}  // namespace recomp::mods
