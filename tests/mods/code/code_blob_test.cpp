/*
 * Loads small mods, built as symbol data plus code bytes, into guest memory and checks where their
 * sections land, which words are relocated and what is recorded about hooks, exports and events.
 * Tests that call load() share one state, mod entry and size counter, so a second load in the same
 * test sees what the first left behind. Tests of refused loads plant a word at the load address
 * and expect it unchanged, because a failed load must leave guest memory as it was. The last tests
 * take the symbol data alone, writing a context to bytes and parsing it back.
 */
#include "mods/code/code_blob.h"

#include <gtest/gtest.h>

#include "guest_memory_fixture.h"
#include "mod_context_builder.h"

using namespace recomp::mods;
using namespace mod_test;

namespace {

constexpr uint32_t kLoad = 0x81000000;

class CodeBlobTest : public GuestMemoryTest {
protected:
    CodeLoadResult load(const ModCodeFiles& files, bool hooks_available = true, uint32_t at = kLoad) {
        return load_mod_code_blob(state, rdram, base, mod, files, at, hooks_available, used);
    }
    uint8_t byte_at(uint32_t a) { return direct_u8(rdram, a); }

    ModCodeState state;
    ModCodeEntry mod;
    // Maps the ROM address of a game section to its index in the game, so a reference to section 1
    // is stored in a symbol file as 0x2000.
    SectionRomMap base{{0x1000, 0}, {0x2000, 1}};
    // Starts at a value no test expects, so a load that succeeds without setting its size shows
    // up.
    uint32_t used = 0xDEAD;
};

TEST_F(CodeBlobTest, MissingFilesAreReportedByWhichOneIsThere) {
    ModCodeFiles none;
    EXPECT_EQ(load(none), CodeLoadResult::FailedToParseSyms);  // the empty symbol data does not parse
    ModCodeFiles syms_only;
    // Empty symbol data that does parse, which leaves the absent code file as the one fault.
    syms_only.symbols = write_mod_symbols({}, {});
    EXPECT_EQ(load(syms_only), CodeLoadResult::HasSymsButNoBinary);
    ModCodeFiles binary_only;
    binary_only.binary = std::vector<uint8_t>(4);
    EXPECT_EQ(load(binary_only), CodeLoadResult::HasBinaryButNoSyms);
}

TEST_F(CodeBlobTest, SectionsArePlacedUpwardsWithAlignmentAndAGap) {
    ModContext c;
    c.sections = {section(0, 0x80000000, 0x10), section(0x10, 0x80000100, 0x30)};
    ASSERT_EQ(load(files_of(c, counting_binary(0x40))), CodeLoadResult::Good);
    // The first section ends at 0x10, already a multiple of 16, and a gap of 0x400 puts the second
    // at 0x410. That one ends at 0x440, and the same gap after it gives the 0x840 expected below,
    // so the size counts the gap behind the last section too.
    EXPECT_EQ(mod.section_addresses, (std::vector<uint32_t>{kLoad, kLoad + 0x410}));
    EXPECT_EQ(used, 0x840u);
    // Bytes follow the guest byte rule: byte i of the code file is guest byte i.
    EXPECT_EQ(byte_at(kLoad), 1);
    EXPECT_EQ(byte_at(kLoad + 0xF), 0x10);
    // The second section starts at offset 0x10 of the code file. The counting bytes begin at 1, so
    // its first byte is 0x11 however far apart the sections lie in memory.
    EXPECT_EQ(byte_at(kLoad + 0x410), 0x11);
    EXPECT_EQ(direct_u32(rdram, kLoad), 0x01020304u);
    EXPECT_EQ(mod.recompiler_context.code_image, counting_binary(0x40));
    EXPECT_TRUE(mod.recompiler_context.all_base_sections_relocatable);
    EXPECT_TRUE(mod.recompiler_context.skip_reference_validation);
}

TEST_F(CodeBlobTest, TailsAreZeroedAndMoveTheCursor) {
    // Without this fill, the zeros expected below could be memory that was never touched.
    direct_u32(rdram, kLoad + 0x10) = 0xFFFFFFFF;
    ModContext c;
    c.sections = {section(0, 0x80000000, 0x11, 3), section(0, 0x80000000, 4)};
    ASSERT_EQ(load(files_of(c, counting_binary(0x11))), CodeLoadResult::Good);
    // 0x11 bytes of code and 3 of tail end at 0x14, which rounds up to 0x20, and the gap makes it
    // 0x420. Code alone would round to the same place; it is the byte checks below that pin the
    // tail's extent.
    EXPECT_EQ(mod.section_addresses[1], kLoad + 0x420);
    EXPECT_EQ(byte_at(kLoad + 0x10), 0x11);
    EXPECT_EQ(byte_at(kLoad + 0x11), 0);
    EXPECT_EQ(byte_at(kLoad + 0x13), 0);
}

TEST_F(CodeBlobTest, ATailAcrossWholeWordsZeroesExactlyItsBytes) {
    for (uint32_t a = kLoad; a < kLoad + 0x20; ++a) direct_u8(rdram, a) = 0xFF;
    ModContext c;
    // The tail covers bytes 2 to 14: the end of one word, two whole words and the first three
    // bytes of a fourth. Guest bytes may be stored swapped within a word, so a plain fill by host
    // address could clear byte 15 and miss another.
    c.sections = {section(0, 0x80000000, 2, 13)};
    ASSERT_EQ(load(files_of(c, counting_binary(2))), CodeLoadResult::Good);
    EXPECT_EQ(byte_at(kLoad + 1), 2);
    for (uint32_t a = kLoad + 2; a < kLoad + 15; ++a) EXPECT_EQ(byte_at(a), 0) << std::hex << a;
    EXPECT_EQ(byte_at(kLoad + 15), 0xFF);
}

TEST_F(CodeBlobTest, AFixedSectionKeepsItsAddressAndTakesNoSpace) {
    ModContext c;
    c.sections = {section(0, 0x80400000, 0x20, 0, true), section(0, 0x80000000, 0x10)};
    ASSERT_EQ(load(files_of(c, counting_binary(0x20))), CodeLoadResult::Good);
    // The fixed section still takes its place in the list, so that section indices in relocations
    // keep matching. The movable one starts at kLoad as if it came first.
    EXPECT_EQ(mod.section_addresses, (std::vector<uint32_t>{0x80400000, kLoad}));
    // 0x10 bytes plus the 0x400 gap, all from the movable section.
    EXPECT_EQ(used, 0x410u);
    EXPECT_EQ(direct_u32(rdram, 0x80400000), 0u);  // nothing copied
}

TEST_F(CodeBlobTest, WordRelocationsAddTheTargetSectionsDisplacement) {
    ModContext c;
    c.sections = {section(0, 0x80000000, 0x10), section(0x10, 0x80000010, 0x10)};
    // Section 1 loads at kLoad + 0x410 for a link address of 0x80000010.
    c.sections[0].relocs = {word_reloc(0x80000004, 1), word_reloc(0x80000008, 0)};
    ModRelocation reference = word_reloc(0x8000000C, 1);
    reference.reference_symbol = true;  // a base-game reference is not relocated here
    c.sections[0].relocs.push_back(reference);
    std::vector<uint8_t> binary(0x20, 0);
    // Guest words are big-endian, so the most significant byte comes first in the code file.
    binary[4] = 0x80, binary[5] = 0x00, binary[6] = 0x00, binary[7] = 0x14;  // 0x80000014
    binary[8] = 0x80, binary[11] = 0x08;                                      // 0x80000008
    binary[12] = 0x12;
    // The section map is needed here because the reference relocation names game section 1, which
    // the file stores by its ROM address.
    ASSERT_EQ(load(files_of(c, binary, base)), CodeLoadResult::Good);
    // The displacement is 0x81000410 - 0x80000010 = 0x01000400, so the word becomes 0x81000414. It
    // comes from the section the word points into, not from the one that holds the word.
    EXPECT_EQ(direct_u32(rdram, kLoad + 4), 0x80000014u + (kLoad + 0x410 - 0x80000010u));
    EXPECT_EQ(direct_u32(rdram, kLoad + 8), 0x80000008u + (kLoad - 0x80000000u));
    EXPECT_EQ(direct_u32(rdram, kLoad + 12), 0x12000000u);
}

TEST_F(CodeBlobTest, MemoryFaultsAreRefusedBeforeAnyByteIsWritten) {
    struct Case {
        const char* name;
        ModContext context;
        std::size_t binary_size;
        uint32_t at;
    };
    auto one = [](ModSection s) {
        ModContext c;
        c.sections = {s};
        return c;
    };
    // Builds a mod of one section linked at 0x80000000 with a single relocation, so the
    // relocation's own address or target is what the loader has to refuse.
    auto with_reloc = [&](ModRelocation r, uint32_t size = 0x10) {
        ModContext c = one(section(0, 0x80000000, size));
        c.sections[0].relocs = {r};
        return c;
    };
    // Several cases are chosen to wrap in 32 bits. A size of 0x10 plus a tail of 0xFFFFFFF0 sums
    // to 0, and offset 0xFFFFFFF8 plus 0x10 gives 8, which would seem to fit a file of 0x10 bytes.
    // The relocation at 0x7FFFFFFC lies at offset 0xFFFFFFFC, whose end also wraps to 0. Bounds
    // must therefore be checked without trusting a 32-bit sum.
    const Case cases[] = {
        {"a tail of 0xFFFFFFF0", one(section(0, 0x80000000, 0x10, 0xFFFFFFF0)), 0x10, kLoad},
        {"a section ending past the window", one(section(0, 0x80000000, 0x2000)), 0x2000, 0x9FFFF000},
        {"section bytes beyond the code file", one(section(0x8, 0x80000000, 0x10)), 0x10, kLoad},
        {"a section offset far beyond the code file", one(section(0xFFFFFFF8, 0x80000000, 0x10)), 0x10, kLoad},
        {"a relocation past its section", with_reloc(word_reloc(0x80000010, 0)), 0x10, kLoad},
        {"a relocation below its section", with_reloc(word_reloc(0x7FFFFFFC, 0)), 0x10, kLoad},
        {"a relocation straddling the section end", with_reloc(word_reloc(0x8000000E, 0)), 0x10, kLoad},
        {"an unaligned relocation", with_reloc(word_reloc(0x80000002, 0)), 0x10, kLoad},
        {"a relocation naming no section", with_reloc(word_reloc(0x80000000, 1)), 0x10, kLoad},
        {"a relocation naming the import section", with_reloc(word_reloc(0x80000000, kSectionImport)), 0x10, kLoad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        direct_u32(rdram, c.at) = 0x5EED5EED;
        // New state and entry for each case, so nothing recorded by one refused load can affect
        // the next.
        ModCodeState fresh;
        ModCodeEntry entry;
        uint32_t ram_used = 0;
        EXPECT_EQ(load_mod_code_blob(fresh, rdram, base, entry, files_of(c.context, counting_binary(c.binary_size)),
                                     c.at, true, ram_used),
                  CodeLoadResult::FailedToParseSyms);
        EXPECT_EQ(direct_u32(rdram, c.at), 0x5EED5EEDu);
    }
}

TEST_F(CodeBlobTest, HooksWhileUnavailableFailBeforeMemoryIsWritten) {
    ModContext c;
    c.sections = {section(0, 0x80000000, 0x10)};
    c.functions = {function(0x80000000, 0)};
    // Hooks the game function at 0x80001000 with mod function 0, at entry since no flag is set.
    c.hooks = {ModHook{0, 0x1000, 0x80001000, 0}};
    direct_u32(rdram, kLoad) = 0x5EED5EED;
    EXPECT_EQ(load(files_of(c, counting_binary(0x10)), false), CodeLoadResult::HooksUnavailable);
    EXPECT_EQ(direct_u32(rdram, kLoad), 0x5EED5EEDu);
    // A refused mod must not reserve slots either, or the hook tables would be sized for hooks
    // that no mod provides.
    EXPECT_TRUE(state.hook_slots.empty());
}

TEST_F(CodeBlobTest, HookDefinitionsGetOneSlotEachAcrossMods) {
    ModContext c;
    c.functions = {function(0x80000000, 0), function(0x80000004, 0)};
    c.sections = {section(0, 0x80000000, 0x10)};
    c.hooks = {ModHook{0, 0x1000, 0x80001000, 0}, ModHook{1, 0x1000, 0x80001000, kHookAtReturn}};
    ASSERT_EQ(load(files_of(c, counting_binary(0x10))), CodeLoadResult::Good);
    ModCodeEntry second;
    ModContext d = c;
    // The first hook matches one the first mod made, so it shares slot 1. The second is new and
    // takes the next free number, 2.
    d.hooks = {ModHook{0, 0x1000, 0x80001000, kHookAtReturn}, ModHook{1, 0x2000, 0x80002000, 0}};
    ASSERT_EQ(load_mod_code_blob(state, rdram, base, second, files_of(d, counting_binary(0x10)), kLoad + used, true,
                                 used),
              CodeLoadResult::Good);
    ASSERT_EQ(state.hook_slots.size(), 3u);
    // Entry and return of the same function are different definitions, so they hold separate
    // slots.
    EXPECT_EQ(state.hook_slots.at(HookDefinition{0x1000, 0x80001000, false}), 0u);
    EXPECT_EQ(state.hook_slots.at(HookDefinition{0x1000, 0x80001000, true}), 1u);
    EXPECT_EQ(state.hook_slots.at(HookDefinition{0x2000, 0x80002000, false}), 2u);
}

TEST_F(CodeBlobTest, DependenciesMustBeDeclaredExceptTheBaseGameAndTheModItself) {
    ModContext c;
    c.dependencies = {"*", ".", "friend.mod"};
    // The first two names pass without a declaration; the third causes this failure until the next
    // line declares it.
    EXPECT_EQ(load(files_of(c, {})), CodeLoadResult::MissingDependencyInManifest);
    mod.dependency_index.emplace("friend.mod", true);
    EXPECT_EQ(load(files_of(c, {})), CodeLoadResult::Good);
}

TEST_F(CodeBlobTest, ExportsAndEventsAreNamedAndCounted) {
    // Stands for two events counted by mods loaded earlier.
    state.event_total = 2;
    ModContext c;
    c.sections = {section(0, 0x80000000, 0x10)};
    c.functions = {function(0x80000000, 0, "a"), function(0x80000004, 0, "b"), function(0x80000008, 0, "a")};
    c.exported_functions = {1, 0, 2};
    c.event_symbols = {"start", "stop", "start"};
    ASSERT_EQ(load(files_of(c, counting_binary(0x10))), CodeLoadResult::Good);
    // Functions 0 and 2 are both named "a", and the one exported first keeps the name. Exporting
    // in the order 1, 0, 2 shows that the stored value is the function's index, not its place in
    // the export list.
    EXPECT_EQ(mod.code_exports, (std::unordered_map<std::string, uint32_t>{{"a", 0}, {"b", 1}}));
    EXPECT_EQ(mod.events, (std::unordered_map<std::string, uint32_t>{{"start", 0}, {"stop", 1}}));
    // 2 + 3 = 5: the repeated "start" still uses up a number, although the name leads to its first
    // index.
    EXPECT_EQ(state.event_total, 5u);
}

// ---- The symbol file itself -----------------------------------------------------------

ModContext full_context() {
    // Fills each table of the context, with indices that sit at or near the end of the tables they
    // point into, so a small edit is enough to make one invalid.
    ModContext c;
    c.sections = {section(0, 0x80000000, 0x20, 8, false), section(0x20, 0x80400000, 0x10, 0, true)};
    ModRelocation jump;
    jump.address = 0x80000008;
    jump.target_offset = 0x1a40;
    jump.target_section = 1;
    jump.type = kRelocMips26;
    jump.reference_symbol = true;
    c.sections[0].relocs = {word_reloc(0x80000004, 1), jump};
    c.functions = {function(0x80000000, 0, "main"), function(0x80000010, 0), function(0x80400000, 1, "x")};
    c.dependencies = {"*", ".", "friend.mod"};
    c.imports = {ModImport{"recomp_get_config_u32", 0}, ModImport{"helper", 2}};
    c.dependency_events = {ModDependencyEvent{2, "tick"}};
    c.callbacks = {ModCallback{1, 0}};
    c.event_symbols = {"colour_changed"};
    c.exported_functions = {0, 2};
    c.replacements = {ModReplacement{1, 0x1000, 0x80001230, kReplacementForce}};
    c.hooks = {ModHook{2, 0x2000, 0x80002000, kHookAtReturn}};
    return c;
}

bool same(const ModContext& a, const ModContext& b, const SectionRomMap& base) {
    // Compares the written bytes, so a field that the writer does not store makes no difference
    // here.
    return write_mod_symbols(a, base) == write_mod_symbols(b, base);
}

TEST(ModSymbols, WrittenDataParsesBackAndMapsReferencesThroughTheSectionMap) {
    const SectionRomMap base{{0x1000, 0}, {0x2000, 1}};
    const ModContext c = full_context();
    const std::vector<uint8_t> bytes = write_mod_symbols(c, base);
    std::optional<ModContext> parsed = parse_mod_symbols(bytes, base);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(same(*parsed, c, base));
    EXPECT_EQ(parsed->sections[0].relocs[1].target_section, 1);
    EXPECT_TRUE(parsed->sections[1].fixed_address);
    EXPECT_EQ(parsed->functions[1].name, "");
    EXPECT_EQ(parsed->hooks[0].flags, kHookAtReturn);
    // The same file against a game whose section at 0x2000 is number 5.
    std::optional<ModContext> moved = parse_mod_symbols(bytes, {{0x1000, 0}, {0x2000, 5}});
    ASSERT_TRUE(moved);
    // The file holds ROM address 0x2000 and the index is looked up at parse time, so one mod file
    // fits games that number their sections differently.
    EXPECT_EQ(moved->sections[0].relocs[1].target_section, 5);
}

TEST(ModSymbols, DamagedFilesAreRefused) {
    const SectionRomMap base{{0x1000, 0}, {0x2000, 1}};
    const std::vector<uint8_t> good = write_mod_symbols(full_context(), base);
    // Applies one edit to a new copy of the full context, so each damaged file differs from a good
    // one in a single index.
    auto changed = [&](auto edit) {
        ModContext c = full_context();
        edit(c);
        return write_mod_symbols(c, base);
    };
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> version = good;
    version[4] = 2;
    std::vector<uint8_t> huge_count = write_mod_symbols({}, {});
    // Read with the lowest byte first, this is a count of 0x7FFFFFFF. It has to be refused against
    // the bytes that remain, before anything is allocated for that many entries.
    huge_count[8] = 0xFF, huge_count[9] = 0xFF, huge_count[10] = 0xFF, huge_count[11] = 0x7F;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        SectionRomMap base;
    } cases[] = {
        {"trailing byte", trailing, base},
        {"other version", version, base},
        {"a count the file cannot hold", huge_count, base},
        {"a reference to a section the game lacks", good, {{0x1000, 0}}},
        {"a function in no section", changed([](ModContext& c) { c.functions[0].section_index = 2; }), base},
        {"an import of no dependency", changed([](ModContext& c) { c.imports[0].dependency_index = 3; }), base},
        {"a callback of no function", changed([](ModContext& c) { c.callbacks[0].function_index = 3; }), base},
        {"a callback of no event", changed([](ModContext& c) { c.callbacks[0].dependency_event_index = 1; }), base},
        {"an export of no function", changed([](ModContext& c) { c.exported_functions[0] = 3; }), base},
        {"a replacement of no function", changed([](ModContext& c) { c.replacements[0].function_index = 3; }), base},
        {"a hook of no function", changed([](ModContext& c) { c.hooks[0].function_index = 9; }), base},
        {"a relocation to no mod section", changed([](ModContext& c) { c.sections[0].relocs[0].target_section = 2; }),
         base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_mod_symbols(c.bytes, c.base));
    }
    // Tries each shorter length, down to no bytes at all. Together with the trailing byte above,
    // this means the data must end exactly where its tables do.
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(parse_mod_symbols(std::span(good).first(cut), base)) << "cut at " << cut;
}

}  // namespace
