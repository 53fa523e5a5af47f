/*
 * Checks how a loaded mod gets callable code: from an offline library beside its package when the
 * name ends in .offline.nrm, and by live recompilation otherwise. The fixture's make() adds a mod
 * entry, sizes the event table to match and creates the handle, leaving the result in the last
 * entry for the test to inspect. Later tests use such an entry to load native libraries or to
 * resolve references to the game. Failures are checked by result code and by the error text, which
 * names the file, export or reference at fault.
 */
#include "mods/code/code_handles.h"

#include <gtest/gtest.h>

#include "mod_code_fixture.h"

using namespace recomp::mods;
using namespace mod_test;

namespace {

TEST(OfflineMods, AreTheNrmPackagesWithTheOfflineSuffix) {
    // The suffix is compared exactly, including case and the leading dot, so "offline.nrm" does
    // not count while ".offline.nrm" does. A trailing slash, as on a folder package, is ignored.
    const struct {
        const char* path;
        bool offline;
    } cases[] = {
        {"/m/sky.offline.nrm", true}, {"/m/sky.OFFLINE.NRM", false}, {"/m/offline.nrm", false},
        {"/m/.offline.nrm", true},    {"/m/sky.nrm", false},         {"/m/sky.offline.nrm/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_offline_mod(c.path), c.offline) << c.path;
    // Just .nrm gives way to the system's library extension; .offline stays in the name.
    EXPECT_EQ(offline_library_path("/m/sky.offline.nrm"), std::filesystem::path(library_file("/m/sky.offline")));
}

TEST(ModApiVersion, OnlyOneIsAccepted) {
    std::string detail;
    EXPECT_EQ(check_mod_api_version(1, detail), CodeLoadResult::Good);
    EXPECT_EQ(check_mod_api_version(-1, detail), CodeLoadResult::NoSpecifiedApiVersion);
    EXPECT_EQ(detail, "");
    // Here -1 means that no version was given, while other values are reported as unsigned 32-bit
    // numbers: -2 becomes 2^32 - 2 = 4294967294.
    EXPECT_EQ(check_mod_api_version(-2, detail), CodeLoadResult::UnsupportedApiVersion);
    EXPECT_EQ(detail, "4294967294");
}

class CodeHandlesTest : public ModCodeTest {
protected:
    CodeLoadResult make(const char* package, ModContext context = colour_context()) {
        ModCodeEntry& e = add(colour_entry(package), context, colour_binary());
        // Done after add(), when the total includes this mod's own events, and before the handle
        // is created.
        resize_event_slots(state.event_total);
        return create_code_handle(state, e, 0, error);
    }
    std::string path(const std::string& library) { return test_mod(library).string(); }
    std::string error;
};

TEST_F(CodeHandlesTest, OfflineLibrariesThatCannotServeTheModAreRefused) {
    const struct {
        const char* package;
        CodeLoadResult want;
        std::string text;
    } cases[] = {
        {"missing.offline.nrm", CodeLoadResult::FailedToLoadOfflineLibrary, path(library_file("missing.offline"))},
        {"nosections.offline.nrm", CodeLoadResult::FailedToLoadOfflineLibrary, path(library_file("nosections.offline"))},
        {"noversion.offline.nrm", CodeLoadResult::NoSpecifiedApiVersion, path(library_file("noversion.offline"))},
        {"version2.offline.nrm", CodeLoadResult::UnsupportedApiVersion, path(library_file("version2.offline")) + ":2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        error.clear();
        entries.clear();
        EXPECT_EQ(make(c.package), c.want);
        EXPECT_EQ(error, c.text);
        // A library that loads but has a bad version leaves its handle in the entry. One that
        // cannot be used as a library leaves none.
        EXPECT_EQ(entries.back().code_handle != nullptr, c.want != CodeLoadResult::FailedToLoadOfflineLibrary);
    }
}

// Whether this system's libraries record the sizes of their exported
// objects (the helper library's API version is one).
bool library_sizes_recorded() {
    platform::LibraryHandle helper = platform::load_library_file(test_mod(library_file("helper")));
    void* version = platform::find_library_symbol(helper, "recomp_api_version");
    // A size of 0 means the system keeps no size for the symbol. The result is stored before the
    // library is freed, because the symbol's address is not valid after that.
    const bool recorded = version && platform::library_symbol_size(version) != 0;
    platform::free_library(helper);
    return recorded;
}

// Its array of imports is one entry short, and the array is the last of the
// library's exported objects.
TEST_F(CodeHandlesTest, AnOfflineLibraryWhoseArraysAreTooShortIsRefused) {
    // An array that is too short can be noticed only if something tells where it ends.
    if (!library_sizes_recorded())
        GTEST_SKIP() << "this system's libraries record no sizes for their exports, and nothing exported follows "
                        "the short array to bound it";
    EXPECT_EQ(make("shortimports.offline.nrm"), CodeLoadResult::FailedToLoadOfflineLibrary);
    EXPECT_EQ(error, path(library_file("shortimports.offline")));
    EXPECT_EQ(entries.back().code_handle, nullptr);
}

TEST_F(CodeHandlesTest, AFunctionMissingFromTheLibraryRefusesIt) {
    ModContext c = colour_context();
    c.functions.push_back(function(0x80000000, 0));  // mod_func_3: not in the library
    EXPECT_EQ(make("colour.offline.nrm", c), CodeLoadResult::FailedToLoadOfflineLibrary);
}

TEST_F(CodeHandlesTest, ANonOfflineModIsRecompiledLive) {
    ASSERT_EQ(make("colour.nrm"), CodeLoadResult::Good) << error;
    ASSERT_NE(entries.back().code_handle, nullptr);
    EXPECT_TRUE(entries.back().code_handle->is_loaded());
    EXPECT_EQ(entries.back().code_handle->get_api_version(), 1u);
}

TEST_F(CodeHandlesTest, ANonOfflineModWhoseCodeDoesNotRecompileIsRefused) {
    std::vector<uint8_t> binary = colour_binary();
    // This is the top byte of the first instruction, since guest code is big-endian. The major
    // opcode is its upper six bits, 0xEC >> 2 = 0x3B, which the CPU leaves reserved.
    binary[0] = 0xEC;  // no instruction of the console's CPU starts so
    ModCodeEntry& e = add(colour_entry("broken.nrm"), colour_context(), binary);
    resize_event_slots(state.event_total);
    // Recompilation failures carry no text, so an old message has to be cleared and not passed on.
    error = "stale";
    EXPECT_EQ(create_code_handle(state, e, 0, error), CodeLoadResult::FailedToRecompile);
    EXPECT_EQ(error, "");
    EXPECT_EQ(entries.back().code_handle, nullptr);
}

TEST_F(CodeHandlesTest, AnOfflineModWhoseReplacementCarriesAHookIsRefused) {
    // A hook at the return of the very function that the colour mod replaces. Precompiled code
    // cannot have a hook call added to it, so the mod is refused.
    state.hook_slots.emplace(HookDefinition{kGameSectionRom, kColourVram, true}, 0);
    state.replacement_served_slots.assign(1, false);
    EXPECT_EQ(make("colour.offline.nrm"), CodeLoadResult::OfflineModHooked);
    // The slot is marked as served by the replacement even though the load fails.
    EXPECT_TRUE(state.replacement_served_slots[0]);
}

TEST_F(CodeHandlesTest, NativeLibrariesComeFromBesideThePackage) {
    ASSERT_EQ(make("colour.offline.nrm"), CodeLoadResult::Good) << error;
    ModCodeEntry& mod = entries.back();
    ASSERT_TRUE(mod.native_exports.contains("helper_offset"));
    EXPECT_EQ(call(mod.native_exports.at("helper_offset")), 0x10000u);

    // Absolute paths and names with ".." are refused as libraries that fail to load, which keeps
    // native libraries beside the package. The "export twice" case relies on helper_offset,
    // already registered when the mod was made above.
    const struct {
        const char* name;
        NativeLibrarySpec spec;
        CodeLoadResult want;
        std::string text;
    } cases[] = {
        {"missing", {"helper_missing", {}}, CodeLoadResult::FailedToLoadLibrary, library_file("helper_missing")},
        {"absolute", {"/tmp/helper", {}}, CodeLoadResult::FailedToLoadLibrary, library_file("/tmp/helper")},
        {"parent", {"../helper", {}}, CodeLoadResult::FailedToLoadLibrary, library_file("../helper")},
        {"dots", {"..", {}}, CodeLoadResult::FailedToLoadLibrary, library_file("..")},
        {"no version", {"helper_noversion", {}}, CodeLoadResult::NoSpecifiedApiVersion, library_file("helper_noversion")},
        {"version 2", {"helper_version2", {}}, CodeLoadResult::UnsupportedApiVersion, library_file("helper_version2") + ":2"},
        {"missing export", {"helper", {"nothing"}}, CodeLoadResult::FailedToFindNativeExport, "helper:nothing"},
        {"export twice", {"helper", {"helper_offset"}}, CodeLoadResult::DuplicateExport, "helper_offset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again for each case because the list keeps growing, even with libraries that
        // failed.
        const std::size_t before = mod.native_libraries.size();
        EXPECT_EQ(load_native_library(mod, c.spec, error), c.want);
        EXPECT_EQ(error, c.text);
        EXPECT_EQ(mod.native_libraries.size(), before + 1);  // kept, loaded or not
    }
}

TEST_F(CodeHandlesTest, AFolderPackageFindsItsLibrariesInItsParent) {
    ModCodeEntry mod = colour_entry();
    // Appending "" leaves a trailing separator. For such a path, parent_path() gives the folder
    // itself, so the separator has to be dealt with before the parent is taken.
    mod.mod_path = test_mod("some_folder_mod") / "";
    EXPECT_EQ(load_native_library(mod, {"helper", {"helper_offset"}}, error), CodeLoadResult::Good) << error;
}

TEST_F(CodeHandlesTest, AReferenceTheGameLacksIsReported) {
    ModContext c = colour_context();
    ModRelocation jump;
    jump.address = 0x80000000;
    jump.target_section = 0;
    jump.target_offset = 0x1a40;
    jump.type = kRelocMips26;
    jump.reference_symbol = true;
    c.sections[0].relocs = {jump};
    // Creating the handle does not look at references, so the bad jump goes unreported until they
    // are resolved.
    ASSERT_EQ(make("colour.offline.nrm", c), CodeLoadResult::Good) << error;
    EXPECT_EQ(entries.back().code_handle->resolve_reference_symbols(entries.back().recompiler_context, error),
              CodeLoadResult::InvalidReferenceSymbol);
    EXPECT_EQ(error, "section: 0 func offset: 0x1a40");
    c.sections[0].relocs[0].target_offset = 0x20;  // cartridge_other
    // Passes the edited local context, since make() took its own copy and the entry still holds
    // the bad offset.
    EXPECT_EQ(entries.back().code_handle->resolve_reference_symbols(c, error), CodeLoadResult::Good);
}

}  // namespace
