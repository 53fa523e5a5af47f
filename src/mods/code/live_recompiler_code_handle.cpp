/*
 * Feeds a mod's MIPS functions through the live recompiler and serves the result as a code handle.
 * The constructor does all the generating: it gathers each function's words and relocations from
 * the context, recompiles them in index order and keeps the output. The setters then fill in what
 * was unknown at that point: imported functions, base-game functions and section addresses. If
 * gathering fails there is no output, so the methods that use it test for null first.
 */
#include "mods/code/live_recompiler_code_handle.h"

#include <algorithm>
#include <cstdio>

#include "mods/code/hook_tables.h"
#include "runtime/lookup/base_exports.h"
#include "runtime/lookup/guest_calls.h"
#include "runtime/os/threads/guest_threads.h"

namespace recomp::mods {

namespace {

// Lower-case digits without a prefix; a 32-bit value needs at most eight, so the buffer cannot
// truncate it.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// In MIPS ELF numbering 5 is HI16 and 6 is LO16, the two halves of an address split over two
// instructions.
bool is_mips_half(uint8_t type) { return type == 5 || type == 6; }

}  // namespace

bool live_source_functions(const ModContext& context, std::vector<live::LiveSourceFunction>& out, std::string& error) {
    // Results keep the context's function order, because hooks and handles refer to functions by
    // that index. Only the separate index list is sorted.
    out.assign(context.functions.size(), {});
    // Function ends: the next function start in the same section, else the section's end.
    std::vector<std::size_t> order(context.functions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const ModFunction &x = context.functions[a], &y = context.functions[b];
        return x.section_index != y.section_index ? x.section_index < y.section_index : x.vram < y.vram;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const ModFunction& f = context.functions[i];
        if (f.section_index >= context.sections.size()) {
            error = "function " + std::to_string(i) + " lies in no section";
            return false;
        }
        const ModSection& s = context.sections[f.section_index];
        // Computed in 64 bits so that an address near the top of the 32-bit range cannot wrap.
        uint64_t end = uint64_t(f.vram) + f.size;
        // Example: a section at 0x81000000 of size 0x100 holds unsized functions at 0x81000000 and
        // 0x81000040. The first ends at 0x81000040 (16 words), the second at 0x81000100 (48
        // words).
        if (f.size == 0) {
            end = uint64_t(s.ram_addr) + s.size;
            if (k + 1 < order.size() && context.functions[order[k + 1]].section_index == f.section_index)
                end = std::min<uint64_t>(end, context.functions[order[k + 1]].vram);
        }
        // The first two tests establish ram_addr <= vram <= end, so the subtraction in the third
        // cannot go below zero.
        if (f.vram < s.ram_addr || f.vram > end || uint64_t(s.file_offset) + (end - s.ram_addr) > context.code_image.size()) {
            error = "function " + std::to_string(i) + " lies outside its section or the code file";
            return false;
        }
        live::LiveSourceFunction& src = out[i];
        src.vram = f.vram;
        src.section = f.section_index;
        src.section_offset = f.vram - s.ram_addr;
        // Borrowed from the context's code image: the context must stay alive and unchanged while
        // the result is in use.
        src.code = context.code_image.data() + s.file_offset + src.section_offset;
        // Rounds down, so trailing bytes that do not fill a word are left out, and so are
        // relocations on them.
        src.word_count = uint32_t((end - f.vram) / 4);
        for (const ModRelocation& r : s.relocs) {
            if (r.address < f.vram || uint64_t(r.address) >= uint64_t(f.vram) + 4ull * src.word_count) continue;
            if (r.type != kRelocMips26 && !is_mips_half(r.type)) continue;  // whole words were applied at load
            live::LiveRelocation rel;
            // Counted in words from the function's start: an address of 0x8100004C in a function
            // at 0x81000040 gives word 3.
            rel.word = (r.address - f.vram) / 4;
            rel.type = static_cast<live::LiveRelocation::Type>(r.type);
            rel.section = r.target_section;
            rel.offset = r.target_offset;
            // Import and event are special section values, so they are tested before the flag that
            // separates base-game sections from the mod's own.
            if (r.target_section == kSectionImport) {
                rel.target = live::LiveRelocation::Target::import;
            } else if (r.target_section == kSectionEvent) {
                rel.target = live::LiveRelocation::Target::event;
            } else if (r.reference_symbol) {
                rel.target = live::LiveRelocation::Target::base_section;
            } else {
                rel.target = live::LiveRelocation::Target::own_section;
            }
            src.relocations.push_back(rel);
        }
    }
    return true;
}

LiveRecompilerCodeHandle::LiveRecompilerCodeHandle(const ModContext& context, const ModRuntimeEntryPoints& entry_points,
                                                   const std::unordered_map<uint32_t, uint64_t>& entry_hooks,
                                                   const std::unordered_map<uint32_t, uint64_t>& return_hooks,
                                                   std::vector<uint16_t> source_sections, bool regenerate)
    : base_event_index_(entry_points.base_event_index), section_count_(context.sections.size()) {
    // Zero-filled, with one spare entry so that a mod without sections still gets a valid table.
    // It stays null when regenerating.
    if (!regenerate) section_addresses_ = std::make_unique<uint32_t[]>(section_count_ + 1);
    live::LiveGeneratorInput input;
    input.base_event_index = entry_points.base_event_index;
    input.cop0_status_write = entry_points.cop0_status_write;
    input.cop0_status_read = entry_points.cop0_status_read;
    input.switch_error = entry_points.switch_error;
    input.do_break = entry_points.do_break;
    input.get_function = entry_points.get_function;
    input.idle_loop = &consoleos::run_idle_loop;
    input.trigger_event = entry_points.recomp_trigger_event;
    input.base_section_addresses = entry_points.reference_section_addresses;
    // The generator gets the table's address, not its contents, so the handle must own the table
    // and can fill it later.
    input.local_section_addresses = regenerate ? entry_points.reference_section_addresses : section_addresses_.get();
    input.run_hook = &run_hook;
    input.entry_hooks = entry_hooks;
    input.return_hooks = return_hooks;
    input.source_sections = std::move(source_sections);

    std::vector<live::LiveSourceFunction> functions;
    if (!live_source_functions(context, functions, error_)) return;
    live::LiveGenerator generator(functions.size(), std::move(input));
    // Stops at the first function that fails. finish() still runs, so an output can exist without
    // being good, which is why good_ tests both.
    for (std::size_t i = 0; i < functions.size(); ++i)
        if (!generator.recompile(functions[i], i, error_)) break;
    output_ = generator.finish(error_);
    good_ = output_ && output_->good;
}

void LiveRecompilerCodeHandle::set_imported_function(uint64_t import_index, ModFunctionHandle handle) {
    if (output_) output_->set_import(import_index, handle.function());
}

CodeLoadResult LiveRecompilerCodeHandle::resolve_reference_symbols(const ModContext&, std::string& error) {
    // Nothing to resolve without an output; that failure already shows in is_loaded() and
    // recompile_error().
    if (!output_) return CodeLoadResult::Good;
    for (std::size_t k = 0; k < output_->reference_targets.size(); ++k) {
        const auto [section, offset] = output_->reference_targets[k];
        // Targets are recorded as section and offset, and slot k of the output receives the
        // function found for entry k. The first one not found ends the loop, with earlier slots
        // already set.
        GuestFunction* f = get_function_by_section_offset(section, offset);
        if (!f) {
            error = "section: " + hex(section) + " func offset: 0x" + hex(offset);
            return CodeLoadResult::InvalidReferenceSymbol;
        }
        output_->set_reference(k, f);
    }
    return CodeLoadResult::Good;
}

void LiveRecompilerCodeHandle::set_section_address(uint64_t section_index, uint32_t address) {
    // Ignored when regenerating, since there is no table of its own then, and for an index past
    // the last section.
    if (section_addresses_ && section_index < section_count_) section_addresses_[section_index] = address;
}

ModFunctionHandle LiveRecompilerCodeHandle::get_function_handle(uint64_t function_index) {
    // An unknown index gives a default-constructed handle, not an error.
    if (!output_ || function_index >= output_->functions.size()) return ModFunctionHandle();
    return ModFunctionHandle(output_->functions[function_index]);
}

}  // namespace recomp::mods
