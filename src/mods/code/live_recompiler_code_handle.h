#pragma once
// The code handle of a mod whose MIPS code is recompiled when it loads: every
// function of its symbol data goes through the live recompiler into one
// output, which the handle owns with the mod's section address table.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "mods/code/dynamic_library_code_handle.h"
#include "mods/code/mod_code_handle.h"
#include "mods/live/live_generator.h"

namespace recomp::mods {

class LiveRecompilerCodeHandle final : public ModCodeHandle {
public:
    // `entry_hooks` / `return_hooks` map a function index to its hook slot.
    // With `regenerate` set (rebuilding the game's own hooked functions) the
    // code reads the base-game section table for its own sections too.
    LiveRecompilerCodeHandle(const ModContext& context, const ModRuntimeEntryPoints& entry_points,
                             const std::unordered_map<uint32_t, uint64_t>& entry_hooks,
                             const std::unordered_map<uint32_t, uint64_t>& return_hooks,
                             std::vector<uint16_t> source_sections, bool regenerate);

    bool is_loaded() override { return good_; }
    uint32_t get_api_version() override { return 1; }
    void set_imported_function(uint64_t import_index, ModFunctionHandle handle) override;
    CodeLoadResult resolve_reference_symbols(const ModContext& context, std::string& error) override;
    uint32_t get_base_event_index() override { return base_event_index_; }
    void set_section_address(uint64_t section_index, uint32_t address) override;
    ModFunctionHandle get_function_handle(uint64_t function_index) override;

    // Why the recompilation failed (empty when it did not).
    const std::string& recompile_error() const { return error_; }

private:
    uint32_t base_event_index_ = 0;
    std::unique_ptr<live::LiveOutput> output_;
    bool good_ = false;
    std::unique_ptr<uint32_t[]> section_addresses_;
    std::size_t section_count_ = 0;
    std::string error_;
};

// The live recompiler's view of a context's functions: each function's words
// (its own size when it has one, else up to the next function of its
// section, or the section's end) with the
// relocations that fall inside it. False with `error` for a function whose
// bytes lie outside the code image or its section.
bool live_source_functions(const ModContext& context, std::vector<live::LiveSourceFunction>& out,
                           std::string& error);

}  // namespace recomp::mods
