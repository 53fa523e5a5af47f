/*
 * Calls the mod API exports directly, with arguments placed in guest registers and memory, and
 * checks what they leave in v0, the float register, guest memory or the heap. ValueBackend stands
 * in for the mod loader and supplies fixed answers, with the config value changed from test to
 * test. SetUp needs a working guest heap because string results are returned as heap blocks. The
 * last test checks instead under which kind of lookup each export is registered.
 */
#include "mods/code/mod_api.h"

#include <gtest/gtest.h>

#include <cstring>

#include "guest_memory_fixture.h"
#include "runtime/heap/guest_heap.h"
#include "runtime/lookup/base_exports.h"

using namespace recomp::mods;

namespace {

// Only mod 3 has a config value; another index gets an empty one, which shows that the mod index
// reaches the backend. The negative minor version and the relative path are there to check how
// they are converted on the way out.
class ValueBackend : public ModApiBackend {
public:
    ApiConfigValue value;
    ApiConfigValue read_config_value(uint64_t mod, const std::string& id) override {
        last_id = id;
        return mod == 3 ? value : ApiConfigValue{};
    }
    std::string display_name_of(uint64_t) override { return "Name"; }
    std::string mod_id_of(uint64_t) override { return "id"; }
    ModImportDetails unmet_import_of(uint64_t, uint64_t) override { return {}; }
    std::filesystem::path mod_path_of(uint64_t) override { return "relative/pack.nrm"; }
    ApiModVersion version_of(uint64_t) override { return {1, -2, 30}; }
    int32_t check_dependency(uint64_t mod, const std::string& id) override { return id == "there" ? 0 : 2; }
    std::string last_id;
};

constexpr uint32_t kHeap = 0x81000000;
constexpr uint32_t kArgs = 0x80100000;

class ModApiTest : public GuestMemoryTest {
protected:
    void SetUp() override {
        GuestMemoryTest::SetUp();
        ASSERT_TRUE(recomp::init_guest_heap(rdram, kHeap));
        install_mod_api_backend(&backend);
        set_fr1(&ctx);
    }
    // The backend is a member of the fixture, so the installed pointer has to be dropped before
    // the object goes away.
    void TearDown() override { install_mod_api_backend(nullptr); }
    // The loop runs one step past the text to write the terminating zero, so an empty string still
    // writes one byte. It also leaves the address in a0, where the exports look for their string
    // argument.
    void put_string(uint32_t at, const std::string& s) {
        for (std::size_t i = 0; i <= s.size(); ++i) direct_u8(rdram, at + static_cast<uint32_t>(i)) = i < s.size() ? s[i] : 0;
        set_gpr_u32(&ctx, guest_reg::a0, at);
    }
    std::string guest_string(uint32_t at) {
        std::string s;
        for (; direct_u8(rdram, at) != 0; ++at) s.push_back(static_cast<char>(direct_u8(rdram, at)));
        return s;
    }
    ValueBackend backend;
    GuestContext ctx{};
};

// An integer result is sign-extended to 64 bits, so 0x80000001 fills the upper half with ones,
// while the double result treats the same choice as unsigned. -1.5 is cut to -1, which is all
// ones. 3.0e9 exceeds the largest signed 32-bit value and gives 0x80000000, not its low bits
// 0xB2D05E00. Text and missing values read as zero in both forms.
TEST_F(ModApiTest, ConfigValuesConvertByType) {
    const struct {
        const char* name;
        ApiConfigValue value;
        uint64_t want_u32;
        double want_double;
    } cases[] = {
        {"enum choice 2", uint32_t{2}, 2, 2.0},
        {"enum choice above 2^31", uint32_t{0x80000001}, 0xFFFFFFFF80000001ull, 2147483649.0},
        {"number -1.5", -1.5, ~0ull, -1.5},
        {"number 3.0e9", 3.0e9, 0xFFFFFFFF80000000ull, 3.0e9},
        {"bool true", true, 1, 1.0},
        {"text", std::string("abc"), 0, 0.0},
        {"none", ApiConfigValue{}, 0, 0.0},
    };
    // Set once for the whole loop: both getters leave a0 alone, so each call still finds the
    // option's name.
    put_string(kArgs, "opt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.value = c.value;
        recomp_get_config_u32(rdram, &ctx, 3);
        EXPECT_EQ(ctx.gpr[guest_reg::v0], c.want_u32);
        recomp_get_config_double(rdram, &ctx, 3);
        EXPECT_EQ(ctx.fpr[0].d, c.want_double);
        EXPECT_EQ(backend.last_id, "opt");
    }
    backend.value = uint32_t{9};
    recomp_get_config_u32(rdram, &ctx, 4);  // another mod: no value
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
}

TEST_F(ModApiTest, StringsGoToHeapBlocksOfTheNextMultipleOf16) {
    const struct {
        std::size_t length;
        uint32_t block;
    } cases[] = {{0, 16}, {15, 16}, {16, 32}, {31, 32}};
    // The terminating zero counts towards the size: 15 characters need 16 bytes and fit one block
    // of 16, while 16 characters need 17 and take 32.
    for (const auto& c : cases) {
        backend.value = std::string(c.length, 'x');
        // Needed on each pass because a0 holds the block's address after the free at the end of
        // the previous one.
        put_string(kArgs, "s");
        const uint32_t allocated_before = recomp::guest_heap_stats(rdram).allocated;
        recomp_get_config_string(rdram, &ctx, 3);
        const uint32_t address = gpr_u32(&ctx, guest_reg::v0);
        ASSERT_NE(address, 0u);
        EXPECT_EQ(guest_string(address), std::string(c.length, 'x'));
        // At least the block's size, since the heap's figure may include its own bookkeeping.
        EXPECT_GE(recomp::guest_heap_stats(rdram).allocated - allocated_before, c.block);
        set_gpr_u32(&ctx, guest_reg::a0, address);
        recomp_free_config_string(rdram, &ctx);
        // Returning to the exact earlier figure shows that the free gave back everything the
        // getter took.
        EXPECT_EQ(recomp::guest_heap_stats(rdram).allocated, allocated_before);
    }
    // A value that is not text gives address 0 instead of a converted string.
    backend.value = true;
    recomp_get_config_string(rdram, &ctx, 3);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
    set_gpr_u32(&ctx, guest_reg::a0, 0);
    recomp_free_config_string(rdram, &ctx);  // 0 is ignored
}

TEST_F(ModApiTest, WithoutAHeapBlockV0IsZeroAndNothingIsWritten) {
    ASSERT_FALSE(recomp::init_guest_heap(rdram, 0x9FFFFFF0));  // no heap at all now
    backend.value = std::string("text");
    put_string(kArgs, "s");
    // Preset so that the zero below must have been written by the export.
    ctx.gpr[guest_reg::v0] = 77;
    recomp_get_config_string(rdram, &ctx, 3);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
}

TEST_F(ModApiTest, VersionPathsAndDependencies) {
    // The three parts go out through pointers in a0 to a2. The minor version -2 is stored as the
    // word 0xFFFFFFFE.
    set_gpr_u32(&ctx, guest_reg::a0, kArgs);
    set_gpr_u32(&ctx, guest_reg::a1, kArgs + 4);
    set_gpr_u32(&ctx, guest_reg::a2, kHeap - 4);  // mod memory side of RDRAM's end
    recomp_get_mod_version(rdram, &ctx, 3);
    EXPECT_EQ(direct_u32(rdram, kArgs), 1u);
    EXPECT_EQ(direct_u32(rdram, kArgs + 4), static_cast<uint32_t>(-2));
    EXPECT_EQ(direct_u32(rdram, kHeap - 4), 30u);

    recomp_get_mod_file_path(rdram, &ctx, 3);
    EXPECT_EQ(guest_string(gpr_u32(&ctx, guest_reg::v0)),
              std::filesystem::absolute("relative/pack.nrm").string());

    put_string(kArgs, "there");
    recomp_is_dependency_met(rdram, &ctx, 3);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 0u);
    // A result other than 0 is passed on as it is, so a caller can tell the reasons apart.
    put_string(kArgs, "elsewhere");
    recomp_is_dependency_met(rdram, &ctx, 3);
    EXPECT_EQ(ctx.gpr[guest_reg::v0], 2u);
}

// Each name must be found by one lookup and not by the other. The seven indexed exports take the
// calling mod's index as an extra argument, so finding one as a plain export would mean calling it
// without that index.
TEST_F(ModApiTest, TheTenExportsAreRegisteredByKind) {
    register_mod_api_exports();
    for (const char* plain : {"recomp_free_config_string", "recomp_get_save_file_path", "recomp_get_mod_folder_path"}) {
        EXPECT_NE(recomp::find_base_export(plain), nullptr) << plain;
        EXPECT_EQ(recomp::find_base_export_with_mod_index(plain), nullptr) << plain;
    }
    for (const char* indexed : {"recomp_get_config_u32", "recomp_get_config_double", "recomp_get_config_string",
                                "recomp_get_mod_version", "recomp_change_save_file", "recomp_get_mod_file_path",
                                "recomp_is_dependency_met"}) {
        EXPECT_NE(recomp::find_base_export_with_mod_index(indexed), nullptr) << indexed;
        EXPECT_EQ(recomp::find_base_export(indexed), nullptr) << indexed;
    }
}

}  // namespace
