#pragma once
// The code handle of a mod compiled ahead of time into a shared library
// (<package>.offline plus the system's shared-library suffix, beside a package
// named <package>.offline.nrm).
//
// The library exports `recomp_api_version` (i32, must be 1), each mod function
// under its symbol-file name (or "mod_func_<index>" when unnamed), and eleven
// variables the loader fills: imported_funcs, reference_symbol_funcs,
// base_event_index, recomp_trigger_event, get_function, cop0_status_write,
// cop0_status_read, switch_error, do_break, reference_section_addresses and
// section_addresses. Where the library's symbol table gives the size of one of
// the three arrays it must hold as many entries as the symbol data needs (one
// per import, per base-game call, per section), so nothing is written past its
// end; an unknown size (0) is accepted.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "mods/code/mod_code_handle.h"
#include "mods/code/native_library.h"

namespace recomp::mods {

// What the registry hands a new code handle.
struct ModRuntimeEntryPoints {
    uint32_t base_event_index = 0;
    void (*recomp_trigger_event)(uint8_t*, GuestContext*, uint32_t) = nullptr;
    GuestFunction* (*get_function)(uint32_t) = nullptr;
    void (*cop0_status_write)(GuestContext*, uint32_t) = nullptr;
    int64_t (*cop0_status_read)(GuestContext*) = nullptr;
    void (*switch_error)(const char*, uint32_t, uint32_t) = nullptr;
    void (*do_break)(uint32_t) = nullptr;
    uint32_t* reference_section_addresses = nullptr;
};

// The runtime's own entry points with `base_event_index`.
ModRuntimeEntryPoints runtime_entry_points(uint32_t base_event_index);

class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const ModContext& context,
                             const ModRuntimeEntryPoints& entry_points);

    bool is_loaded() override { return library_.loaded() && good_; }
    uint32_t get_api_version() override { return static_cast<uint32_t>(library_.api_version()); }
    void set_imported_function(uint64_t import_index, ModFunctionHandle handle) override;
    CodeLoadResult resolve_reference_symbols(const ModContext& context, std::string& error) override;
    uint32_t get_base_event_index() override { return *base_event_index_; }
    void set_section_address(uint64_t section_index, uint32_t address) override;
    ModFunctionHandle get_function_handle(uint64_t function_index) override;

private:
    bool good_ = true;
    NativeLibrary library_;
    std::vector<GuestFunction*> functions_;
    GuestFunction** imported_funcs_ = nullptr;
    GuestFunction** reference_symbol_funcs_ = nullptr;
    uint32_t* base_event_index_ = nullptr;
    void** recomp_trigger_event_ = nullptr;
    void** get_function_ = nullptr;
    void** cop0_status_write_ = nullptr;
    void** cop0_status_read_ = nullptr;
    void** switch_error_ = nullptr;
    void** do_break_ = nullptr;
    uint32_t** reference_section_addresses_ = nullptr;
    uint32_t* section_addresses_ = nullptr;
};

// The number of base-game calls (26-bit jump references outside imports and
// events) in the symbol data: the entries reference_symbol_funcs needs.
std::size_t count_reference_symbols(const ModContext& context);

}  // namespace recomp::mods
