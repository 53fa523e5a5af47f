#pragma once
// A code mod's functions as the game reaches them: the code handle interface.
// Prebuilt libraries (DynamicLibraryCodeHandle) and live-recompiled code both
// implement it.
#include <cstdint>
#include <string>

#include "mods/code/code_load_result.h"
#include "mods/code/mod_function_handle.h"
#include "mods/code/mod_symbols.h"

namespace recomp::mods {

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    virtual bool is_loaded() = 0;
    virtual uint32_t get_api_version() = 0;
    virtual void set_imported_function(uint64_t import_index, ModFunctionHandle handle) = 0;
    // Binds every call of the mod into a base-game function; 10 with
    // "section: <s> func offset: 0x<o>" for one the game lacks.
    virtual CodeLoadResult resolve_reference_symbols(const ModContext& context, std::string& error) = 0;
    virtual uint32_t get_base_event_index() = 0;
    virtual void set_section_address(uint64_t section_index, uint32_t address) = 0;
    virtual ModFunctionHandle get_function_handle(uint64_t function_index) = 0;
};

}  // namespace recomp::mods
