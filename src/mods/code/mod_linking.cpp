/*
 * Ties a mod's code to the game and to other mods, and takes the links down again at unload.
 * Linking goes from the steps that fill tables (calls into the base game, imports, event
 * callbacks, hooks, section addresses) to the one that overwrites game code, and stops at the
 * first failure. Names are looked up in the loaded mods and hook slots of ModCodeState, so these
 * must be filled before the first mod is linked. Shims and the saved bytes of replaced functions
 * go into that same state, from which unload_mod_code restores the game.
 */
#include "mods/code/mod_linking.h"

#include <cstdio>
#include <cstring>

#include "mods/code/call_shim.h"
#include "mods/code/hook_tables.h"
#include "mods/code/mod_api.h"
#include "mods/code/static_hooks.h"
#include "platform/code_memory.h"
#include "runtime/os/events/runtime_callbacks.h"

namespace recomp::mods {
namespace {

// The section is printed without padding and the function with eight digits: 0x1000 and 0x80001234
// give "section: 0x1000 func: 0x80001234". The longest result has 36 characters, so the buffer
// never cuts it.
std::string replacement_text(uint32_t section_rom, uint32_t vram) {
    char text[64];
    std::snprintf(text, sizeof text, "section: 0x%x func: 0x%08x", section_rom, vram);
    return text;
}

// Wraps a function that takes an extra argument into an entry with the plain generated-code
// signature, the argument being fixed here. The mod gets just the raw entry pointer, so the shim
// is kept in `state` and must live as long as the mod's code can run. On failure `entry` is left
// untouched.
bool write_shim(ModCodeState& state, GuestFunctionWithArgument* target, uint64_t argument, GuestFunction*& entry,
                std::string& error) {
    std::unique_ptr<CallShim> shim = CallShim::create(target, argument, error);
    if (!shim) return false;
    entry = shim->entry();
    state.call_shims.push_back(std::move(shim));
    return true;
}

// A dependency named "*" means the base program, "." the mod itself, and other names are mod ids.
// Each import ends up bound to a function or stops the link.
CodeLoadResult bind_imports(ModCodeState& state, ModCodeEntry& mod, uint64_t mod_index,
                            const ModEntryLookup& entry_of, std::string& error) {
    const ModContext& context = mod.recompiler_context;
    for (std::size_t i = 0; i < context.imports.size(); ++i) {
        const ModImport& import = context.imports[i];
        const std::string& d = context.dependencies[import.dependency_index];
        ModFunctionHandle found;
        if (d == "*") {
            // The plain registry is asked first, so a name found in both is bound without a shim.
            // Exports that take a mod index get the index of the importing mod, which is how one
            // native can serve callers from several mods.
            if (GuestFunction* plain = recomp::find_base_export(import.name)) {
                found = ModFunctionHandle(plain);
            } else if (auto* with_index = recomp::find_base_export_with_mod_index(import.name)) {
                GuestFunction* entry = nullptr;
                if (!write_shim(state, with_index, mod_index, entry, error)) return CodeLoadResult::InternalError;
                found = ModFunctionHandle(entry);
            }
        } else {
            const ModCodeEntry* provider = nullptr;
            if (d == ".") {
                provider = &mod;
            } else if (auto loaded = state.loaded_mods.find(d); loaded != state.loaded_mods.end()) {
                // A loaded dependency is settled here even if it was declared optional: when it
                // lacks the export, the link fails below with InvalidImport and the unmet handler
                // is not bound.
                provider = entry_of(loaded->second);
            } else if (mod.dependency_index.contains(d)) {
                GuestFunction* entry = nullptr;
                // A declared but absent dependency does not fail the link; the failure is put off
                // until the mod really calls the function. Both indices travel in one argument:
                // import 2 of mod 3 becomes 0x0000000200000003, so the mod index must fit in 32
                // bits.
                if (!write_shim(state, unmet_dependency_handler, mod_index + (static_cast<uint64_t>(i) << 32), entry,
                                error))
                    return CodeLoadResult::InternalError;
                mod.code_handle->set_imported_function(i, ModFunctionHandle(entry));
                // `found` is still empty on this path, so going on to the check below would refuse
                // an import that has just been bound.
                continue;
            } else {
                error = "Failed to find import dependency while loading code: " + d;
                return CodeLoadResult::InternalError;
            }
            if (provider) found = provider->find_export(import.name);
        }
        if (found.empty()) {
            error = d + ":" + import.name;
            return CodeLoadResult::InvalidImport;
        }
        mod.code_handle->set_imported_function(i, found);
    }
    return CodeLoadResult::Good;
}

// Turns each callback's event name into a number in the load-wide event numbering and registers
// the mod's function under it. Unlike an import, a callback on an absent optional dependency is
// dropped, since an event that nobody raises needs no handler.
CodeLoadResult bind_callbacks(ModCodeState& state, ModCodeEntry& mod, uint64_t mod_index,
                              const ModEntryLookup& entry_of, std::string& error) {
    const ModContext& context = mod.recompiler_context;
    for (const ModCallback& callback : context.callbacks) {
        const ModDependencyEvent& event = context.dependency_events[callback.dependency_event_index];
        const std::string& d = context.dependencies[event.dependency_index];
        // Stays negative when the owner has no entry, no code handle or no event of that name;
        // these cases all end as InvalidCallbackEvent.
        int64_t number = -1;
        if (d == "*") {
            number = recomp::find_base_event_index(event.event_name);
        } else {
            ModCodeEntry* owner = nullptr;
            if (d == ".") {
                owner = &mod;
            } else if (auto loaded = state.loaded_mods.find(d); loaded != state.loaded_mods.end()) {
                owner = entry_of(loaded->second);
            } else {
                auto declared = mod.dependency_index.find(d);
                if (declared != mod.dependency_index.end() && declared->second) continue;  // absent optional
                error = "Failed to find callback dependency while loading code: " + d;
                return CodeLoadResult::InternalError;
            }
            if (owner && owner->code_handle) {
                // `events` holds numbers local to the owner, so its base is added: event 2 of a
                // mod whose base is 40 is number 42. The owner's base index must therefore be
                // final before any mod that listens to it is linked.
                if (auto e = owner->events.find(event.event_name); e != owner->events.end())
                    number = static_cast<int64_t>(e->second) + owner->code_handle->get_base_event_index();
            }
        }
        if (number < 0) {
            error = d + ":" + event.event_name;
            return CodeLoadResult::InvalidCallbackEvent;
        }
        add_event_callback(static_cast<uint64_t>(number), mod_index,
                           mod.code_handle->get_function_handle(callback.function_index));
    }
    return CodeLoadResult::Good;
}


}  // namespace

// The 16-byte window gets the jump in its first 12 bytes and keeps its last
// four, so every page the window touches is made writable for the write.
// movabs rax, to ; jmp rax: rax is neither an argument nor kept for the
// caller in either x86-64 convention, and the stack is left as the call made
// it, so the replacement runs as if called in the original's place.
bool write_function_jump(GuestFunction* at, GuestFunction* to, const std::array<uint8_t, kReplacementWindow>& original,
                         std::string& error) {
    std::array<uint8_t, kReplacementWindow> window = original;
    window[0] = 0x48;
    window[1] = 0xB8;
    // The address is the 8-byte immediate of the movabs, stored low byte first in bytes 2 to 9:
    // 0x00007FF612345678 becomes 78 56 34 12 F6 7F 00 00.
    const auto target = reinterpret_cast<uint64_t>(to);
    std::memcpy(window.data() + 2, &target, 8);
    window[10] = 0xFF;
    window[11] = 0xE0;
    return platform::overwrite_code_bytes(reinterpret_cast<void*>(at), window.data(), window.size(), error);
}

CodeLoadResult resolve_imports_and_hooks(ModCodeState& state, ModCodeEntry& mod, uint64_t mod_index,
                                         const PatchedFunctionMap& patched, const ModEntryLookup& entry_of,
                                         std::string& error) {
    const ModContext& context = mod.recompiler_context;
    if (!mod.code_handle) {
        error = "the mod has no code handle";
        return CodeLoadResult::InternalError;
    }
    if (CodeLoadResult r = mod.code_handle->resolve_reference_symbols(context, error); r != CodeLoadResult::Good)
        return r;
    if (CodeLoadResult r = bind_imports(state, mod, mod_index, entry_of, error); r != CodeLoadResult::Good) return r;
    if (CodeLoadResult r = bind_callbacks(state, mod, mod_index, entry_of, error); r != CodeLoadResult::Good) return r;

    for (const ModHook& hook : context.hooks) {
        // The return flag is part of the key, so entry and return hooks on one function have
        // separate slots. Slots are not created here; a hook without one fails the link.
        auto slot = state.hook_slots.find(HookDefinition{hook.section_rom, hook.function_vram, (hook.flags & kHookAtReturn) != 0});
        if (slot == state.hook_slots.end()) {
            error = "Failed to register hook";
            return CodeLoadResult::InternalError;
        }
        add_hook_callback(slot->second, mod_index, mod.code_handle->get_function_handle(hook.function_index));
    }

    for (std::size_t i = 0; i < context.sections.size() && i < mod.section_addresses.size(); ++i)
        mod.code_handle->set_section_address(i, mod.section_addresses[i]);

    // Replacements come last, so a failure in the mod's earlier steps leaves no jump of this mod
    // in the game. If a later replacement fails, the jumps already written stay recorded in
    // `state` for unload_mod_code.
    for (const ModReplacement& replacement : context.replacements) {
        GuestFunction* original = recomp::get_function_by_section_rom(replacement.section_rom, replacement.function_vram);
        if (!original) {
            error = replacement_text(replacement.section_rom, replacement.function_vram);
            return CodeLoadResult::InvalidFunctionReplacement;
        }
        // The force flag lifts this check alone; a function already replaced by a mod is refused
        // below with or without it.
        if (!(replacement.flags & kReplacementForce) && patched.contains(original)) {
            error = replacement_text(replacement.section_rom, replacement.function_vram);
            return CodeLoadResult::BaseRecompConflict;
        }
        // Past this point the bytes at `original` would be the first mod's jump, so saving them
        // again would lose the game's own code.
        if (auto first = state.replaced_functions.find(original); first != state.replaced_functions.end()) {
            error = first->second.mod_id;
            return CodeLoadResult::ModConflict;
        }
        ReplacedFunction saved;
        std::memcpy(saved.original.data(), reinterpret_cast<const void*>(original), kReplacementWindow);
        saved.mod_id = mod.mod_id;
        // Reading an empty handle raises here, before any game byte has changed.
        GuestFunction* replacing = mod.code_handle->get_function_handle(replacement.function_index).function();
        if (!write_function_jump(original, replacing, saved.original, error)) return CodeLoadResult::InternalError;
        // Recorded only once the jump is written, so unloading restores exactly the functions that
        // were overwritten.
        state.replaced_functions.emplace(original, std::move(saved));
    }
    return CodeLoadResult::Good;
}

// Must run while the mods' code still exists, and with no guest code running: until the loop is
// done, game functions still jump into it.
void unload_mod_code(ModCodeState& state) {
    for (const auto& [function, saved] : state.replaced_functions) {
        std::string error;
        if (!platform::overwrite_code_bytes(reinterpret_cast<void*>(function), saved.original.data(),
                                            saved.original.size(), error)) {
            // The game's code could not be restored: running on would execute
            // the mod's jump into code that is going away.
            consoleos::show_error_message(("Failed to restore a replaced game function: " + error).c_str());
            consoleos::fatal_exit("mods/code/mod_linking", __LINE__, "unload_mod_code", 1);
        }
    }
    // With the list emptied, a second unload has no saved bytes to write over the game.
    state.replaced_functions.clear();
    release_rebuilt_functions(state);
    state.loaded_mods.clear();
    state.hook_slots.clear();
    state.replacement_served_slots.clear();
    // Import bindings still held by code handles point into these shims, so no mod code may be
    // called from here on.
    state.call_shims.clear();
    clear_event_callbacks();
    clear_hooks();
    // Not zero: the base program's events remain when the mods go.
    state.event_total = recomp::base_event_count();
    state.ram_in_place = 0;
}

// Reached from a shim when the mod makes the call, not at link time. The argument is taken apart
// as bind_imports packed it, 0x0000000200000003 giving mod 3 and import 2, and the names are
// fetched from the registry only now.
void unmet_dependency_handler(uint8_t*, GuestContext*, uint64_t argument) {
    const uint64_t mod_index = argument & 0xFFFFFFFFu;
    const uint64_t import_index = argument >> 32;
    const std::string name = get_mod_display_name(mod_index);
    const ModImportDetails details = get_mod_import_details(mod_index, import_index);
    const std::string message = "Fatal error in mod \"" + name + "\": Called function \"" + details.function_name +
                                "\" in unmet optional dependency \"" + details.dependency_id + "\".\n";
    consoleos::show_error_message(message.c_str());
    consoleos::fatal_exit("runtime/lib/mods", 2670, "unmet_dependency_handler", 1);
}

}  // namespace recomp::mods
