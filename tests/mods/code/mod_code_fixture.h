/*
 * Sets up a registered game section backed by two real host functions, and provides the load and
 * link steps that the driver otherwise performs. A test calls add() once per mod in order, which
 * loads the blob and records its event base and load address, and then link_all(), which sizes the
 * shared tables, creates the code handles and resolves imports and hooks. A mod's position in
 * entries is its index throughout, for the backend and the lookup alike. Linking changes
 * process-wide tables and the host functions' own bytes, so TearDown unloads the code to put them
 * back.
 */
#pragma once
// The test game for mod code: one code section at ROM 0x1000 (RAM
// 0x80000400) whose first function, cartridge_colour, returns 0x123 in v0 and
// can be replaced; the test mods built from mods_c/ and their symbol data.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "guest_memory_fixture.h"
#include "mod_context_builder.h"
#include "mods/code/code_blob.h"
#include "mods/code/code_handles.h"
#include "mods/code/hook_tables.h"
#include "mods/code/mod_api.h"
#include "mods/code/mod_linking.h"
#include "platform/dynamic_library.h"
#include "runtime/lookup/base_exports.h"
#include "runtime/lookup/code_sections.h"

// Long enough to take the 12-byte jump (noipa: calls are never folded away).
[[gnu::noipa]] inline void cartridge_colour(uint8_t*, GuestContext* ctx) {
    volatile uint32_t colour = 0x100;
    colour = colour + 0x20;
    colour = colour + 0x3;
    set_v0(ctx, colour);
}
// Returns 0x40 * 3 = 0xC0. It stands beside the first function as a hook target that the test mods
// don't replace.
[[gnu::noipa]] inline void cartridge_other(uint8_t*, GuestContext* ctx) {
    volatile uint32_t v = 0x40;
    v = v * 3;
    set_v0(ctx, v);
}

namespace mod_test {

inline constexpr uint32_t kGameSectionRom = 0x1000;
inline constexpr uint32_t kColourVram = 0x80000400;
// 0x20 above the first function, matching the offset it is registered with in SetUp.
inline constexpr uint32_t kOtherVram = 0x80000420;
inline constexpr uint32_t kModLoad = 0x81000000;

inline std::filesystem::path test_mod(const std::string& package) { return std::filesystem::path(KV_TEST_MODS_DIR) / package; }
// `name` with this system's shared-library suffix: the file name of a test
// mod's library.
inline std::string library_file(const std::string& name) { return name + platform::library_file_suffix(); }

// colour.mod: see mods_c/colour_mod.c.
inline ModCodeEntry colour_entry(const char* package = "colour.offline.nrm") {
    ModCodeEntry e;
    e.mod_id = "colour.mod";
    e.display_name = "Colour";
    e.mod_path = test_mod(package);
    e.native_library_specs = {{"helper", {"helper_offset"}}};
    return e;
}
inline ModContext colour_context() {
    ModContext c;
    c.sections = {section(0, 0x80000000, 8)};
    // The order counts: the export list and the replacement below refer to these functions by
    // index, so 2 is colour_export and 0 is colour_replacement.
    c.functions = {function(0x80000000, 0, "colour_replacement"), function(0x80000004, 0),
                   function(0x80000006, 0, "colour_export")};
    // "*" names the base program and "." the mod's own native libraries. The number in each import
    // is an index into this list.
    c.dependencies = {"*", "."};
    c.imports = {ModImport{"recomp_get_config_u32", 0}, ModImport{"helper_offset", 1}};
    c.event_symbols = {"colour_changed"};
    c.exported_functions = {2};
    c.replacements = {ModReplacement{0, kGameSectionRom, kColourVram, 0}};
    return c;
}
// As long as the section declares, 8 bytes. The offline package runs from its library, so these
// bytes are not decoded as instructions there.
inline std::vector<uint8_t> colour_binary() { return {'c', 'o', 'l', 'o', 'u', 'r', 0, 0}; }

// listener.mod: see mods_c/listener_mod.c.
inline ModCodeEntry listener_entry() {
    ModCodeEntry e;
    e.mod_id = "listener.mod";
    e.display_name = "Listener";
    e.mod_path = test_mod("listener.offline.nrm");
    // The flag marks an optional dependency: colour.mod has to be present, absent.mod may be
    // missing.
    e.dependency_index = {{"colour.mod", false}, {"absent.mod", true}};
    return e;
}
inline ModContext listener_context() {
    ModContext c;
    // The section's 16 bytes are also the listener's data. They start as zeros, and
    // on_colour_changed writes its run count to the first word and the export's result to the
    // second, where tests read them.
    c.sections = {section(0, 0x80000000, 16)};
    c.functions = {function(0x80000000, 0, "on_colour_changed"), function(0x80000008, 0, "call_missing")};
    c.dependencies = {"colour.mod", "absent.mod"};
    c.imports = {ModImport{"colour_export", 0}, ModImport{"absent_function", 1}};
    c.dependency_events = {ModDependencyEvent{0, "colour_changed"}};
    // Ties the first dependency event to the first function, so on_colour_changed runs when
    // colour.mod raises colour_changed.
    c.callbacks = {ModCallback{0, 0}};
    return c;
}

// Answers the mod API from the fixture's entries.
class TestBackend : public ModApiBackend {
public:
    // Must point at the fixture's entries before a call arrives; SetUp sets it before installing
    // the backend. The mod numbers are used as positions without a range check.
    std::deque<ModCodeEntry>* entries = nullptr;
    uint32_t colour = 0xFF00;
    ApiConfigValue read_config_value(uint64_t mod, const std::string& id) override {
        // Answers only for the first mod added, so a test that reads the option has to add
        // colour.mod first.
        if (mod == 0 && id == "colour") return colour;
        return {};
    }
    std::string display_name_of(uint64_t mod) override { return (*entries)[mod].display_name; }
    std::string mod_id_of(uint64_t mod) override { return (*entries)[mod].mod_id; }
    ModImportDetails unmet_import_of(uint64_t mod, uint64_t import) override {
        const ModContext& c = (*entries)[mod].recompiler_context;
        // Goes from the import to its dependency's name, the pair that the fatal message for an
        // unmet import prints.
        return {c.dependencies[c.imports[import].dependency_index], c.imports[import].name};
    }
    std::filesystem::path mod_path_of(uint64_t mod) override { return (*entries)[mod].mod_path; }
    ApiModVersion version_of(uint64_t) override { return {1, 2, 3}; }
    int32_t check_dependency(uint64_t, const std::string&) override { return 0; }
};

class ModCodeTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        // Filled before the section is built, because the section keeps a pointer to this array
        // and its length.
        functions_ = {CodeFunction{cartridge_colour, 0, 0x20}, CodeFunction{cartridge_other, 0x20, 0x20}};
        game_section_ = CodeSection{kGameSectionRom, kColourVram - 0, 0x40, 0, functions_.data(), functions_.size(),
                                    nullptr, 0, 0};
        recomp::register_code_sections({&game_section_, 1, 1}, {});
        recomp::reset_code_sections();
        // Hooks and event callbacks live in process-wide tables, so whatever an earlier test left
        // there is removed first.
        clear_hooks();
        clear_event_callbacks();
        // Events of the mods are numbered after those of the base program, so the count starts
        // there.
        state.event_total = recomp::base_event_count();
        register_mod_api_exports();
        backend.entries = &entries;
        install_mod_api_backend(&backend);
    }
    void TearDown() override {
        // Done while state and entries still exist. It also restores the first bytes of the host
        // functions, which the next test in the process would otherwise find patched.
        unload_mod_code(state);
        install_mod_api_backend(nullptr);
    }

    // Adds a mod and loads its blob after the ones before.
    ModCodeEntry& add(ModCodeEntry entry, const ModContext& context, std::vector<uint8_t> binary) {
        entries.push_back(std::move(entry));
        ModCodeEntry& e = entries.back();
        uint32_t used = 0;
        EXPECT_EQ(load_mod_code_blob(state, rdram, {{kGameSectionRom, 0}}, e,
                                     files_of(context, std::move(binary), {{kGameSectionRom, 0}}), next_, true, used),
                  CodeLoadResult::Good);
        // Loading has already added the mod's events to the total, so taking them off gives its
        // first number. With 5 events before and 1 of its own, the total is 6 and the base is 5.
        base_events_.push_back(static_cast<uint32_t>(state.event_total - e.events.size()));
        // The next mod is placed directly behind the bytes this one used.
        next_ += used;
        state.loaded_mods.emplace(e.mod_id, entries.size() - 1);
        return e;
    }
    // Sizes the tables, makes every handle and links every mod; the first failure.
    CodeLoadResult link_all(std::string& error, const PatchedFunctionMap& patched = {}) {
        resize_event_slots(state.event_total);
        resize_hook_slots(state.hook_slots.size());
        state.replacement_served_slots.assign(state.hook_slots.size(), false);
        // Handles for the whole set are made before anything is resolved, because an import or
        // callback may refer to another mod's functions.
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (CodeLoadResult r = create_code_handle(state, entries[i], base_events_[i], error); r != CodeLoadResult::Good)
                return r;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (CodeLoadResult r = resolve_imports_and_hooks(state, entries[i], i, patched, lookup(), error);
                r != CodeLoadResult::Good)
                return r;
        return CodeLoadResult::Good;
    }
    ModEntryLookup lookup() {
        // An index past the end gives null. The pointers stay valid while mods are added, as
        // entries is a deque.
        return [this](uint64_t i) { return i < entries.size() ? &entries[i] : nullptr; };
    }
    // Uses a fresh context per call, so registers from an earlier call can't influence the result,
    // and returns the low 32 bits of v0.
    uint32_t call(GuestFunction* f) {
        GuestContext ctx{};
        set_fr1(&ctx);
        f(rdram, &ctx);
        return gpr_u32(&ctx, guest_reg::v0);
    }

    ModCodeState state;
    std::deque<ModCodeEntry> entries;
    TestBackend backend;
    std::vector<CodeFunction> functions_;
    CodeSection game_section_{};
    // Runs parallel to entries, so a test that empties one has to empty the other before adding
    // mods again.
    std::vector<uint32_t> base_events_;
    uint32_t next_ = kModLoad;
};

}  // namespace mod_test
