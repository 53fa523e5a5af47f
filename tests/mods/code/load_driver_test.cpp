/*
 * Runs the mod load from start to finish against a small test game and compares the problems it
 * reports as text. A test queues mods with mod(), which ties a DriverMod to a code entry and an
 * in-memory package, then calls load(), which passes the shared state, the inputs and two outputs
 * to load_active_mods. ROM patches come back through the replace_rom_image callback, while placed
 * code is checked by calling the test game's functions and reading guest memory. Several tests
 * load more than once, so what an earlier load left in place matters.
 */
#include "mods/code/load_driver.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>

#include "bps_encoder.h"
#include "mod_code_fixture.h"

using namespace recomp::mods;
using recomp::ModLoadProblem;
using recomp::ModLoadResult;
using recomp::describe_mod_load_result;
using namespace mod_test;

namespace {

class LoadDriverTest : public ModCodeTest {
protected:
    void SetUp() override {
        ModCodeTest::SetUp();
        // The image is only 64 bytes, far short of the game section at ROM 0x1000. Tests that need
        // the section's code bytes have to supply a larger image.
        rom.assign(64, 0x11);
        inputs.mod_game_id = "kelvane";
        inputs.game_index = 0;
        inputs.rdram = rdram;
        inputs.load_address = kModLoad;
        inputs.project_version = {1, 0, 0, ""};
        inputs.code_image = rom;
        inputs.current_rom = rom;
        // Keeps the patched image apart from rom, so a test can tell whether a replacement
        // happened at all by checking if the optional is set.
        inputs.replace_rom_image = [this](std::vector<uint8_t> image) { replaced = std::move(image); };
        inputs.base_sections = {{kGameSectionRom, 0}};
    }
    // A mod of the game, enabled, with the given package files.
    DriverMod& mod(ModCodeEntry entry, std::map<std::string, std::vector<uint8_t>> files = {}) {
        // The entry goes in first because the DriverMod points at it. entries is a deque, so
        // adding further mods leaves that pointer valid; erasing or clearing mods does not remove
        // the entries.
        entries.push_back(std::move(entry));
        DriverMod m;
        m.code = &entries.back();
        m.game_indices = {0};
        m.enabled = true;
        m.version = {1, 0, 0, ""};
        // The file map is captured by value because the callback runs later, during load(), when
        // the argument is gone. A name that is not in the map gives nullopt, which stands for a
        // file that can't be read.
        m.read_file = [files](const std::string& name) -> std::optional<std::vector<uint8_t>> {
            auto f = files.find(name);
            if (f == files.end()) return std::nullopt;
            return f->second;
        };
        mods.push_back(std::move(m));
        // The reference points into a vector, so the next call to mod() may invalidate it. Tests
        // set their field in the same statement or go through mods by index.
        return mods.back();
    }
    ModCodeEntry plain(const std::string& id, const std::string& name = "") {
        ModCodeEntry e;
        e.mod_id = id;
        e.display_name = name.empty() ? id : name;
        e.mod_path = test_mod((id + ".nrm").c_str());
        return e;
    }
    // Builds the two files of a code mod. The symbols are written against the same section map
    // that SetUp puts in base_sections, so ROM addresses in replacements and hooks resolve on
    // load.
    std::map<std::string, std::vector<uint8_t>> code_files(const ModContext& c, std::vector<uint8_t> binary) {
        return {{"mod_syms.bin", write_mod_symbols(c, {{kGameSectionRom, 0}})}, {"mod_binary.bin", std::move(binary)}};
    }
    std::vector<ModLoadProblem> load() { return load_active_mods(state, mods, inputs, ram_used, game); }

    std::vector<DriverMod> mods;
    DriverInputs inputs;
    std::vector<uint8_t> rom;
    std::optional<std::vector<uint8_t>> replaced;
    // Starts at a value no test expects, so a result of 0 shows that the load wrote it.
    uint32_t ram_used = 99;
    std::optional<std::size_t> game;
};

// Puts each problem on one line as id, number of the result code and detail. An empty detail still
// leaves the last bar, as in "broken|7|", and an empty string means the load succeeded.
std::string lines(const std::vector<ModLoadProblem>& problems) {
    std::string text;
    for (const ModLoadProblem& p : problems)
        text += p.mod_id + "|" + std::to_string(static_cast<int>(p.code)) + "|" + p.detail + "\n";
    return text;
}

TEST_F(LoadDriverTest, NoModsLoadsNothingAndSetsTheGame) {
    // The game being started has index 0, so a mod that lists only index 1 is left out.
    mod(plain("other.game")).game_indices = {1};
    mod(plain("disabled")).enabled = false;
    mods.back().minimum_recomp_version = {9, 0, 0, ""};  // a disabled mod's problems do not count
    EXPECT_EQ(lines(load()), "");
    EXPECT_EQ(ram_used, 0u);
    EXPECT_EQ(event_slot_count(), recomp::base_event_count());
    EXPECT_EQ(game, std::optional<std::size_t>(0));
}

TEST_F(LoadDriverTest, AnUnknownGameIsOneProblem) {
    // With no game index there is no mod to blame, so the problem carries the game's own id, here
    // kelvane, and an empty detail.
    inputs.game_index.reset();
    EXPECT_EQ(lines(load()), "kelvane|1|\n");
}

TEST_F(LoadDriverTest, SelectionAndVersionProblems) {
    mod(plain("needs.nine", "Needs Nine")).minimum_recomp_version = {9, 0, 0, ""};
    mod(plain("mode.mod")).custom_gamemode = true;  // skipped: the game mode is empty
    mods.back().minimum_recomp_version = {9, 0, 0, ""};
    // This missing dependency is not in the expected text: the version problem ends the load
    // before dependencies are reported.
    mod(plain("dep.missing")).dependencies = {{"absent", {1, 0, 0, ""}, false}};
    EXPECT_EQ(lines(load()), "needs.nine|2|9.0.0\n");
    // A failed load leaves the game unset, unlike the successful one above, which sets it to 0.
    EXPECT_FALSE(game);
    EXPECT_EQ(describe_mod_load_result(ModLoadResult::MinimumVersionNotMet),
              "Mod requires a newer version of this project");
}

TEST_F(LoadDriverTest, DependencyProblemsNameTheDependency) {
    // The required 1.10.0 is newer than 1.2.0 because the parts compare as numbers, 10 against 2.
    // Compared as text, 1.10.0 would sort first and the requirement would seem met.
    mod(plain("lib")).version = {1, 2, 0, ""};
    // A disabled mod counts as missing for those that need it, while the absent optional
    // dependency gives no problem.
    mod(plain("disabled.dep")).enabled = false;
    mod(plain("user")).dependencies = {{"lib", {1, 10, 0, ""}, false},
                                       {"disabled.dep", {1, 0, 0, ""}, false},
                                       {"optional.absent", {1, 0, 0, ""}, true}};
    EXPECT_EQ(lines(load()),
              "user|4|requires mod \"lib\" 1.10.0, got 1.2.0\n"
              "user|3|disabled.dep\n");
    // Both ends of the dependency lose the runtime toggle: lib, which is needed, and user, which
    // needs it. This holds even though the load failed.
    EXPECT_FALSE(mods[0].runtime_toggleable);
    EXPECT_FALSE(mods[2].runtime_toggleable);
}

TEST_F(LoadDriverTest, TheOneRomPatchIsAppliedAndASecondConflicts) {
    // The patch copies the first 60 bytes of the 64-byte source and then supplies 1, 2, 3, 4
    // itself, so the last byte of the result is 4 where the source had 0x11.
    BpsEncoder p(64, 64);
    p.source_read(60);
    p.target_read({1, 2, 3, 4});
    mod(plain("patcher", "The Patcher"), {{"patch.bps", p.finish()}}).has_patch = true;
    EXPECT_EQ(lines(load()), "");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->back(), 4);

    // Cleared so that the check after the second load can show that a conflict replaces nothing,
    // not even with the first mod's patch.
    replaced.reset();
    mod(plain("second"), {{"patch.bps", p.finish()}}).has_patch = true;
    EXPECT_EQ(lines(load()), "second|6|conflicts with The Patcher\n");
    EXPECT_FALSE(replaced);
}

TEST_F(LoadDriverTest, AnUnreadableOrBrokenPatchIsInvalid) {
    // The package has no files, so reading the patch fails and the detail says so. The next mod
    // has a patch holding just the format's four-byte marker; that one is read but rejected, with
    // an empty detail.
    mod(plain("no.file")).has_patch = true;
    EXPECT_EQ(lines(load()), "no.file|7|Internal error\n");
    mods.clear();
    mod(plain("broken"), {{"patch.bps", {'B', 'P', 'S', '1'}}}).has_patch = true;
    EXPECT_EQ(lines(load()), "broken|7|\n");
    EXPECT_FALSE(replaced);
}

TEST_F(LoadDriverTest, CodeModsArePlacedLinkedAndKeptInPlace) {
    // The order matters: TestBackend answers the colour option for mod 0 only, and the listener
    // depends on colour.mod's event and export.
    mod(colour_entry(), code_files(colour_context(), colour_binary())).has_code = true;
    mod(listener_entry(), code_files(listener_context(), std::vector<uint8_t>(16, 0))).has_code = true;
    ASSERT_EQ(lines(load()), "");
    // Each mod takes 0x410 bytes here: the listener's section starts 0x410 above the load address,
    // and the total is 0x820.
    EXPECT_EQ(ram_used, 0x820u);
    EXPECT_EQ(entries[1].section_addresses[0], kModLoad + 0x410);
    // The result is the option's 0xFF00 plus the 0x10000 added by the native helper library, which
    // shows that the replacement, the option and the library are all linked.
    EXPECT_EQ(call(cartridge_colour), 0x1FF00u);
    EXPECT_EQ(direct_u32(rdram, kModLoad + 0x410), 1u);  // the listener heard the event

    // A second start while the replacement is in place loads nothing and
    // reports the bytes the first one placed, so the heap starts above them.
    ram_used = 0;
    EXPECT_EQ(lines(load()), "");
    EXPECT_EQ(ram_used, 0x820u);
}

TEST_F(LoadDriverTest, CodeFaultsAreReportedAsFailedCodeWithTheirTexts) {
    mod(plain("no.syms"), {{"mod_binary.bin", {0}}}).has_code = true;
    std::vector<uint8_t> undecodable = colour_binary();
    undecodable[0] = 0xEC;  // no instruction of the console's CPU starts so
    mod(colour_entry("broken.nrm"), code_files(colour_context(), undecodable)).has_code = true;
    EXPECT_EQ(lines(load()), "no.syms|5|Mod has a binary file but no symbol file\n");
    // The first load stopped at no.syms and did not mention the broken colour.mod behind it, so
    // the first mod has to go before the second fault can show.
    mods.erase(mods.begin());
    EXPECT_EQ(lines(load()), "colour.mod|5|Failed to recompile mod\n");
    mods.clear();
    // This package comes with a library that reports API version 2. The detail joins the result
    // text, the library's path and that version with colons.
    mod(colour_entry("version2.offline.nrm"), code_files(colour_context(), colour_binary())).has_code = true;
    EXPECT_EQ(lines(load()), "colour.mod|5|Mod DLL has an unsupported API version:" +
                                 test_mod(library_file("version2.offline")).string() + ":2\n");
}

TEST_F(LoadDriverTest, AHookOnAStaticFunctionWhoseCodeIsNotInTheImageIsNotBuilt) {
    ModContext c = colour_context();
    c.replacements.clear();
    // The hooked function lies 0x20 into the section, at ROM 0x1020, well past the end of the
    // 64-byte image.
    c.hooks = {ModHook{0, kGameSectionRom, kOtherVram, 0}};
    mod(colour_entry(), code_files(c, colour_binary())).has_code = true;
    EXPECT_EQ(lines(load()), "|5|Code mod loading internal error\n");  // the image is 64 bytes
    // The problem has no mod id because the rebuild is not tied to one mod, and the failed load
    // leaves no hook slots behind.
    EXPECT_EQ(hook_slot_count(), 0u);
    inputs.code_image.clear();  // no image: hooks are unavailable
    EXPECT_EQ(lines(load()), "colour.mod|5|Function hooks are currently unavailable in this project\n");
}

// Writes each word with its highest byte first, as the console stores it: 0x240200C0 becomes 24 02
// 00 C0.
std::vector<uint8_t> big_endian(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
    return bytes;
}

// A ROM patch and a hook on a static function in one load: the function is
// rebuilt from the image as it was before the patch (the patch frees the
// image the load started from), and a second load after an unload serves the
// hook again.
TEST_F(LoadDriverTest, AStaticHookIsRebuiltFromTheImageBeforeTheRomPatch) {
    constexpr uint32_t kCounterPhysical = 0x320010;
    // cartridge_other's code: jr ra; addiu v0,zero,0xC0. The patch makes it 0x999.
    std::vector<uint8_t> original(kGameSectionRom + 0x40, 0);
    const std::vector<uint8_t> other = big_endian({0x03E00008, 0x240200C0});
    // The code goes 0x20 into the section, the offset at which cartridge_other is registered, so
    // the rebuild finds it by the function's ROM address.
    std::copy(other.begin(), other.end(), original.begin() + kGameSectionRom + 0x20);
    BpsEncoder p(original.size(), original.size());
    // The three runs must add up to the image size: 0x1024 bytes kept, 4 replaced and 0x18 kept
    // make 0x1040. The replaced word is the addiu in the delay slot, which sets the return value.
    p.source_read(kGameSectionRom + 0x24);
    p.target_read({0x24, 0x02, 0x09, 0x99});
    p.source_read(original.size() - kGameSectionRom - 0x28);
    mod(plain("patcher"), {{"patch.bps", p.finish()}}).has_patch = true;

    // The hook counts the calls: lui t0,0x8032; lw t1,0x10(t0); addiu t1,t1,1; sw t1,0x10(t0); jr ra; nop
    ModContext c;
    c.sections = {section(0, 0x80000000, 0x18)};
    c.functions = {function(0x80000000, 0, "count_calls")};
    c.hooks = {ModHook{0, kGameSectionRom, kOtherVram, 0}};
    mod(plain("counter.mod"),
        code_files(c, big_endian({0x3C088032, 0x8D090010, 0x25290001, 0xAD090010, 0x03E00008, 0})))
        .has_code = true;

    // Starts from the unpatched image each time, because the previous load left the patched one in
    // rom. The callback now overwrites rom itself, so the original buffer is gone while the load
    // may still need its code.
    const auto start = [&] {
        rom = original;
        inputs.code_image = rom;
        inputs.current_rom = rom;
        inputs.replace_rom_image = [this](std::vector<uint8_t> image) { rom = std::move(image); };
        return lines(load());
    };
    // Takes the first 16 bytes of the host function before any load touches it, as the reference
    // for telling whether a jump is in place.
    const std::array<uint8_t, 16> before = [] {
        std::array<uint8_t, 16> w;
        std::memcpy(w.data(), reinterpret_cast<const void*>(cartridge_other), w.size());
        return w;
    }();
    auto window = [] {
        std::array<uint8_t, 16> w;
        std::memcpy(w.data(), reinterpret_cast<const void*>(cartridge_other), w.size());
        return w;
    };

    ASSERT_EQ(start(), "");
    EXPECT_EQ(rom[kGameSectionRom + 0x26], 0x09);  // the ROM is patched
    // Code rebuilt from the patched image would return 0x999 here.
    EXPECT_EQ(call(cartridge_other), 0xC0u);       // the code from before the patch
    // The hook writes to 0x80320000 + 0x10, which is physical address 0x320010. The counter is not
    // reset between loads, so the later values 1, 2 and 3 count the hooked calls so far.
    EXPECT_EQ(host_word(kCounterPhysical), 1u);

    unload_mod_code(state);
    EXPECT_EQ(window(), before);
    EXPECT_EQ(call(cartridge_other), 0xC0u);  // the static function itself: no hook
    EXPECT_EQ(host_word(kCounterPhysical), 1u);

    ASSERT_EQ(start(), "");
    EXPECT_NE(window(), before);
    EXPECT_EQ(call(cartridge_other), 0xC0u);
    EXPECT_EQ(host_word(kCounterPhysical), 2u);

    // While the rebuilt code is in place a further load loads nothing.
    EXPECT_EQ(start(), "");
    EXPECT_EQ(call(cartridge_other), 0xC0u);
    EXPECT_EQ(host_word(kCounterPhysical), 3u);
}

}  // namespace
