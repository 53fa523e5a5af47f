/*
 * Checks the lookups that answer by export name, by section position and by section ROM offset.
 * Exports live in two registries, one for plain natives and one for natives that also take a mod
 * index, and a name in one must not show up in the other. The section tests install a small table
 * through the fixture and then ask for functions by offset or address. The patch and event queries
 * are checked for their "nothing there" answers, which are null, zero, -1, false or 0xFFFFFFFF
 * depending on the query.
 */
#include <gtest/gtest.h>

#include "lookup_fixture.h"
#include "runtime/heap/guest_heap.h"
#include "runtime/lookup/base_exports.h"
#include "runtime/lookup/heap_exports.h"

namespace {

using namespace recomp;

// The bodies are empty because these natives are not called here; the tests compare their
// addresses.
void native_a(uint8_t*, GuestContext*) {}
void native_b(uint8_t*, GuestContext*) {}
void with_index_a(uint8_t*, GuestContext*, uint64_t) {}
void with_index_b(uint8_t*, GuestContext*, uint64_t) {}

TEST(BaseExports, HeapExportsAreInThePlainRegistryOnly) {
    register_heap_exports();
    EXPECT_EQ(find_base_export("recomp_alloc"), recomp_alloc);
    EXPECT_EQ(find_base_export("recomp_free"), recomp_free);
    EXPECT_EQ(find_base_export_with_mod_index("recomp_alloc"), nullptr);
}

// The second add under a present name is ignored, not treated as a replacement. This is the
// opposite of the loaded-function map, where the last writer wins.
TEST(BaseExports, ANamePresentKeepsItsFirstNativeInBothRegistries) {
    add_base_export("test_export_first", native_a);
    add_base_export("test_export_first", native_b);
    EXPECT_EQ(find_base_export("test_export_first"), native_a);
    add_base_export_with_mod_index("recomp_get_config_u32", with_index_a);
    add_base_export_with_mod_index("recomp_get_config_u32", with_index_b);
    EXPECT_EQ(find_base_export_with_mod_index("recomp_get_config_u32"), with_index_a);
    EXPECT_EQ(find_base_export("recomp_get_config_u32"), nullptr);
    EXPECT_EQ(find_base_export("no_such_export"), nullptr);
}

TEST(BaseExports, NoBaseEvents) {
    EXPECT_EQ(find_base_event_index("anything"), -1);
    EXPECT_EQ(find_base_event_index(""), -1);
    EXPECT_EQ(base_event_count(), 0u);
}

// Index 0 is already out of range for an empty table, so these calls cover the bounds checks as
// well. 0xFFFFFFFF stands for "no address", as 0 could be mistaken for a real one.
TEST(BaseExports, PatchTablesAreEmptyAndAnswerNone) {
    CodeFunction f{};
    EXPECT_TRUE(patch_section_table().empty());
    EXPECT_EQ(get_patch_section_ram(0), 0xFFFFFFFFu);
    EXPECT_EQ(get_patch_section_rom(0), 0xFFFFFFFFu);
    EXPECT_FALSE(find_patch_section_function(0, 0, f));
    EXPECT_EQ(get_patch_section_function(0, 0), nullptr);
    EXPECT_EQ(get_patch_section_relocs(0).relocations, nullptr);
    EXPECT_EQ(get_patch_section_relocs(0).count, 0u);
    EXPECT_EQ(get_patch_data().size, 0u);
    EXPECT_TRUE(get_base_symbol_map().empty());
}

class SectionLookupTest : public LookupTest {
protected:
    void SetUp() override {
        LookupTest::SetUp();
        // Listed out of ROM order on purpose. Sorted by ROM, 0x1000 becomes position 0, 0x5000
        // position 1 and 0x9000 position 2, and the tests below use those positions, not the order
        // written here.
        install({
            {0x9000, 0x80400000, 0x100, {{guest_fn<3>, 0x20, 8}}, 2},
            {0x1000, 0x80000400, 0x200, {{guest_fn<1>, 0, 8}, {guest_fn<2>, 0x100, 8}}, 0},
            {0x5000, 0x80200000, 0x40, {}, 1},
        });
    }
};

TEST_F(SectionLookupTest, BySectionOffsetUsesSortedPositions) {
    EXPECT_EQ(get_function_by_section_offset(0, 0x100), guest_fn<2>);
    EXPECT_EQ(get_function_by_section_offset(2, 0x20), guest_fn<3>);
    // 0x104 lies inside guest_fn<2>, which covers 0x100 to 0x107, but a lookup matches the start
    // of a function and not its body.
    EXPECT_EQ(get_function_by_section_offset(0, 0x104), nullptr);  // no function starts there
    EXPECT_EQ(get_function_by_section_offset(0, 0x200), nullptr);  // past the section
    EXPECT_EQ(get_function_by_section_offset(3, 0), nullptr);      // past the table
    EXPECT_EQ(get_function_by_section_offset(kSpecialSectionIndex, 0x8F000010), nullptr);
}

// The ROM offset picks the section and the address is turned into an offset from its RAM start:
// 0x80000500 - 0x80000400 = 0x100, which is guest_fn<2>. An unknown ROM offset gives null even if
// the address would fit another section.
TEST_F(SectionLookupTest, BySectionRomUsesTheRomIndex) {
    EXPECT_EQ(get_function_by_section_rom(0x1000, 0x80000500), guest_fn<2>);
    EXPECT_EQ(get_function_by_section_rom(0x9000, 0x80400020), guest_fn<3>);
    EXPECT_EQ(get_function_by_section_rom(0x1234, 0x80000500), nullptr);
    EXPECT_EQ(get_function_by_section_rom(0x1000, 0x80000300), nullptr);  // below: the offset wraps past the size
}

TEST_F(SectionLookupTest, FindSectionFunctionCopiesTheRecord) {
    CodeFunction f{};
    ASSERT_TRUE(find_section_function(0, 0x100, f));
    EXPECT_EQ(f.function, guest_fn<2>);
    EXPECT_EQ(f.offset, 0x100u);
    EXPECT_EQ(f.size, 8u);
    // Section 1 exists but has no functions, while 7 is past the three sections. Both must give
    // false.
    EXPECT_FALSE(find_section_function(1, 0, f));
    EXPECT_FALSE(find_section_function(7, 0, f));
}

TEST_F(SectionLookupTest, SectionRamAndRelocsOutOfRange) {
    EXPECT_EQ(get_section_ram(1), 0x80200000u);
    EXPECT_EQ(get_section_ram(3), 0xFFFFFFFFu);
    EXPECT_EQ(get_section_ram(0xFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(get_section_relocs(0).count, 0u);
    EXPECT_EQ(get_section_relocs(9).relocations, nullptr);
}

TEST_F(SectionLookupTest, NoPatchedFunctionsAndNoPatchDataCopied) {
    EXPECT_TRUE(build_patched_function_map().empty());
    EXPECT_EQ(copy_patch_data(rdram, 0x80801000), 0u);
}

}  // namespace
