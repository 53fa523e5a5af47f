#include "mods/code/dynamic_library_code_handle.h"

#include <cstdio>

#include "mods/code/hook_tables.h"
#include "runtime/lookup/base_exports.h"
#include "runtime/lookup/guest_calls.h"

namespace recomp::mods {
namespace {

bool is_reference_call(const ModRelocation& r) {
    return r.type == kRelocMips26 && r.reference_symbol && r.target_section != kSectionImport &&
           r.target_section != kSectionEvent;
}

// An exported array that the library says is shorter than `needed` entries
// of `entry_size` bytes (an unknown size, 0, passes). Where the library format
// records sizes (ELF) this is the array's own size. A PE library's exports
// carry none: there the bound is the room up to the next export or the end of
// the section, so an array cut short with another export right after it (the
// loader's variables are all exported, side by side) is still refused, while
// one followed by padding or unexported data can pass as longer than it is.
bool array_too_short(const void* address, std::size_t needed, std::size_t entry_size) {
    const std::size_t size = platform::library_symbol_room(address);
    return size != 0 && size / entry_size < needed;
}

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

}  // namespace

ModRuntimeEntryPoints runtime_entry_points(uint32_t base_event_index) {
    ModRuntimeEntryPoints e;
    e.base_event_index = base_event_index;
    e.recomp_trigger_event = recomp_trigger_event;
    e.get_function = ::get_function;
    e.cop0_status_write = ::cop0_status_write;
    e.cop0_status_read = ::cop0_status_read;
    e.switch_error = ::switch_error;
    e.do_break = ::do_break;
    e.reference_section_addresses = ::section_addresses;
    return e;
}

std::size_t count_reference_symbols(const ModContext& context) {
    std::size_t n = 0;
    for (const ModSection& s : context.sections)
        for (const ModRelocation& r : s.relocs) n += is_reference_call(r) ? 1 : 0;
    return n;
}

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path, const ModContext& context,
                                                   const ModRuntimeEntryPoints& entry_points)
    : library_(open_native_library(path)) {
    if (!library_.loaded()) {
        good_ = false;
        return;
    }
    functions_.resize(context.functions.size());
    for (std::size_t i = 0; i < context.functions.size(); ++i) {
        const std::string& name = context.functions[i].name;
        void* f = library_.find(name.empty() ? "mod_func_" + std::to_string(i) : name);
        if (!f) {
            good_ = false;
            return;
        }
        functions_[i] = reinterpret_cast<GuestFunction*>(f);
    }
    auto find = [&](const char* name) {
        void* p = library_.find(name);
        if (!p) good_ = false;
        return p;
    };
    imported_funcs_ = static_cast<GuestFunction**>(find("imported_funcs"));
    reference_symbol_funcs_ = static_cast<GuestFunction**>(find("reference_symbol_funcs"));
    base_event_index_ = static_cast<uint32_t*>(find("base_event_index"));
    recomp_trigger_event_ = static_cast<void**>(find("recomp_trigger_event"));
    get_function_ = static_cast<void**>(find("get_function"));
    cop0_status_write_ = static_cast<void**>(find("cop0_status_write"));
    cop0_status_read_ = static_cast<void**>(find("cop0_status_read"));
    switch_error_ = static_cast<void**>(find("switch_error"));
    do_break_ = static_cast<void**>(find("do_break"));
    reference_section_addresses_ = static_cast<uint32_t**>(find("reference_section_addresses"));
    section_addresses_ = static_cast<uint32_t*>(find("section_addresses"));
    if (!good_) return;
    // A library built from older symbol data may have shorter arrays: refuse
    // it rather than write past their ends.
    if (array_too_short(imported_funcs_, context.imports.size(), sizeof(void*)) ||
        array_too_short(reference_symbol_funcs_, count_reference_symbols(context), sizeof(void*)) ||
        array_too_short(section_addresses_, context.sections.size(), sizeof(uint32_t))) {
        good_ = false;
        return;
    }
    *base_event_index_ = entry_points.base_event_index;
    *recomp_trigger_event_ = reinterpret_cast<void*>(entry_points.recomp_trigger_event);
    *get_function_ = reinterpret_cast<void*>(entry_points.get_function);
    *cop0_status_write_ = reinterpret_cast<void*>(entry_points.cop0_status_write);
    *cop0_status_read_ = reinterpret_cast<void*>(entry_points.cop0_status_read);
    *switch_error_ = reinterpret_cast<void*>(entry_points.switch_error);
    *do_break_ = reinterpret_cast<void*>(entry_points.do_break);
    *reference_section_addresses_ = entry_points.reference_section_addresses;
}

void DynamicLibraryCodeHandle::set_imported_function(uint64_t import_index, ModFunctionHandle handle) {
    imported_funcs_[import_index] = handle.function();
}

CodeLoadResult DynamicLibraryCodeHandle::resolve_reference_symbols(const ModContext& context, std::string& error) {
    std::size_t k = 0;
    for (const ModSection& s : context.sections) {
        for (const ModRelocation& r : s.relocs) {
            if (!is_reference_call(r)) continue;
            GuestFunction* f = get_function_by_section_offset(r.target_section, r.target_offset);
            if (!f) {
                error = "section: " + hex(r.target_section) + " func offset: 0x" + hex(r.target_offset);
                return CodeLoadResult::InvalidReferenceSymbol;
            }
            reference_symbol_funcs_[k++] = f;
        }
    }
    return CodeLoadResult::Good;
}

void DynamicLibraryCodeHandle::set_section_address(uint64_t section_index, uint32_t address) {
    section_addresses_[section_index] = address;
}

ModFunctionHandle DynamicLibraryCodeHandle::get_function_handle(uint64_t function_index) {
    return ModFunctionHandle(functions_.at(function_index));
}

}  // namespace recomp::mods
