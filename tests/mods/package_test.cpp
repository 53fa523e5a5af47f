/*
 * Opens mod packages of many shapes through a ModRegistry and checks the returned code, the detail
 * text and what the registry then holds. A test builds an archive or a folder on disk, may damage
 * its bytes with patch_file, and hands the path to the fixture's open. Accepted packages get
 * indices in the order they were opened, so mod(0) is the first one that returned Good. Refused
 * packages add no index, though their ids can still count against later ones.
 */
#include <gtest/gtest.h>

#include "address_space_limit.h"
#include "child_process.h"
#include "fifo.h"
#include "mods/mod_registry.h"
#include "mods_test_support.h"

namespace {

using namespace recomp::mods;
using recomp::ModOpenResult;
using mods_test::make_zip;
using mods_test::manifest;
using mods_test::write_text;
using R = ModOpenResult;

// GoogleTest builds a new fixture for each test, so the registry starts empty and indices start
// again at 0.
class Packages : public ::testing::Test {
protected:
    // The game id has to be known before a package is opened: a manifest that names another game
    // gives WrongGame.
    void SetUp() override {
        registry.add_game_id("kelvane_testcart");
        registry.set_config_storage_folder(config);
    }
    R open(const std::filesystem::path& path, std::string& detail) {
        return registry.open_mod_at_path(path, detail, {}, true);
    }
    std::filesystem::path folder = mods_test::fresh_folder("packages");
    std::filesystem::path config = mods_test::fresh_folder("packages-config");
    ModRegistry registry;
};

// Bytes of a file, changed in place.
void patch_file(const std::filesystem::path& path, const std::function<void(std::string&)>& change) {
    // The file is read whole and written whole, so the change may alter its length as well as its
    // bytes.
    std::string bytes = mods_test::read_text(path);
    change(bytes);
    write_text(path, bytes);
}

// Writes the lowest byte first, as zip headers store numbers: 0xFFFFFFF0 becomes F0 FF FF FF. The
// caller must leave four bytes inside the string from at onwards.
void put_u32(std::string& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST_F(Packages, ArchivesThatAreNotPackages) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        R code;
    };
    // The codes show how far an open gets: InvalidZip when the archive itself cannot be read,
    // NoManifest when no entry is named exactly mod.json at the root, FailedToParseManifest when
    // that entry is there but is not valid JSON.
    const std::vector<Case> cases = {
        {"zero length", [](const auto& p) { write_text(p, ""); }, R::InvalidZip},
        {"short text", [](const auto& p) { write_text(p, "PK"); }, R::InvalidZip},
        {"not a zip", [](const auto& p) { write_text(p, std::string(100, 'x')); }, R::InvalidZip},
        {"truncated",
         [](const auto& p) {
             make_zip(p, {{"mod.json", manifest("t")}});
             // The end record of a zip without a comment takes 22 bytes, so cutting 30 removes it
             // and the last 8 bytes of the central directory.
             patch_file(p, [](std::string& b) { b.resize(b.size() - 30); });
         },
         R::InvalidZip},
        {"other-case manifest", [](const auto& p) { make_zip(p, {{"Mod.json", manifest("c")}}); }, R::NoManifest},
        {"foldered manifest", [](const auto& p) { make_zip(p, {{"inner/mod.json", manifest("f")}}); }, R::NoManifest},
        {"empty archive", [](const auto& p) { make_zip(p, {}); }, R::NoManifest},
        {"bad manifest", [](const auto& p) { make_zip(p, {{"mod.json", "{"}}); }, R::FailedToParseManifest},
        {"zero-length manifest", [](const auto& p) { make_zip(p, {{"mod.json", ""}}); }, R::FailedToParseManifest},
    };
    for (const auto& c : cases) {
        // The case name is also the file name, so names must differ and be valid in a path.
        const auto path = folder / (c.name + ".nrm");
        c.make(path);
        std::string detail;
        EXPECT_EQ(open(path, detail), c.code) << c.name;
    }
    // One registry served all the cases, so this shows that no failed open left a mod behind.
    EXPECT_EQ(registry.mod_count(), 0u);
}

TEST_F(Packages, ACorruptEntryReadsAsAbsent) {
    const auto path = folder / "crc.nrm";
    const std::string content = "THUMBNAIL-BYTES-0123456789";
    make_zip(path, {{"mod.json", manifest("crc")}, {"thumb.dds", content}, {"thumb.png", "png"}});
    // Flips one bit inside the stored content: index 3 is the M of THUMBNAIL, which becomes m.
    // Sizes and headers stay right, so only the checksum disagrees. The search needs the content
    // to lie uncompressed in the archive.
    patch_file(path, [&](std::string& b) { b[b.find(content) + 3] ^= 0x20; });
    std::string detail;
    ASSERT_EQ(open(path, detail), R::Good) << detail;
    // thumb.dds fails its CRC check: thumb.png is taken instead.
    EXPECT_EQ(registry.mod(0).thumbnail, std::vector<uint8_t>({'p', 'n', 'g'}));
    // Starts as true so that the check below passes only if read_file itself sets it to false.
    bool exists = true;
    EXPECT_TRUE(registry.mod(0).metadata.file_handle->read_file("thumb.dds", exists).empty());
    EXPECT_FALSE(exists);
}

TEST_F(Packages, AHugeDeclaredSizeReadsAsAbsent) {
    const auto path = folder / "huge.nrm";
    const std::string text = manifest("huge");
    make_zip(path, {{"mod.json", text}}, true);
    patch_file(path, [](std::string& b) {
        const std::size_t central = b.find(std::string("PK\x01\x02", 4));
        // In a central directory header the uncompressed size stands at offset 24. In the local
        // header it is at 22, and the first local header starts at byte 0 of the file, so that
        // offset needs no base.
        put_u32(b, central + 24, 0xFFFFFFF0u);
        put_u32(b, 18 + 4, 0xFFFFFFF0u);  // the local header's copy
    });
    // Under a 1 GiB address-space limit a 4 GiB buffer cannot even be tried.
    EXPECT_EQ(run_in_child([&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // (the sanitizers' shadow memory alone passes any such limit)
        // (where a process's address space has no bound, the check runs
        // without one, as under the sanitizers)
        if (kvtest::address_space_limits_exist()) {
            // The limit holds for the whole process and is therefore set in the child, which
            // leaves the test runner's own memory alone.
            ASSERT_TRUE(kvtest::limit_address_space(std::size_t{1} << 30));
        }
#endif
        ModRegistry child_registry;
        child_registry.add_game_id("kelvane_testcart");
        std::string detail;
        // The manifest is the entry with the false size, so reading it as absent gives the same
        // code as an archive without one.
        EXPECT_EQ(child_registry.open_mod_at_path(path, detail, {}, true), R::NoManifest);
    }), 0);
}

TEST_F(Packages, KeepsTheDdsThumbnailOverThePng) {
    make_zip(folder / "both.nrm", {{"mod.json", manifest("both")}, {"thumb.dds", "DDS"}, {"thumb.png", "PNG"}});
    make_zip(folder / "png.nrm", {{"mod.json", manifest("png")}, {"thumb.png", "PNG"}});
    std::string detail;
    ASSERT_EQ(open(folder / "both.nrm", detail), R::Good);
    ASSERT_EQ(open(folder / "png.nrm", detail), R::Good);
    EXPECT_EQ(registry.mod(0).thumbnail, std::vector<uint8_t>({'D', 'D', 'S'}));
    EXPECT_EQ(registry.mod(1).thumbnail, std::vector<uint8_t>({'P', 'N', 'G'}));
}

TEST_F(Packages, LoosePackages) {
    const auto mod = folder / "loose";
    write_text(mod / "mod.json", manifest("loose"));
    std::filesystem::create_directories(mod / "thumb.dds");  // a folder is no thumbnail
    write_text(mod / "thumb.png", "PNG");
    write_text(mod / "patch.bps", "BPS1");
    // A FIFO is no file, and never blocks (where folders hold FIFOs).
    if (kvtest::fifos_exist()) {
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
        ASSERT_TRUE(kvtest::make_fifo(mod / "mod_syms.bin"));
    }
    std::string detail;
    ASSERT_EQ(open(mod, detail), R::Good) << detail;
    EXPECT_EQ(registry.mod(0).thumbnail, std::vector<uint8_t>({'P', 'N', 'G'}));
    // Only patch.bps counts as content. A readable mod_syms.bin would add kind 0, as
    // InMemoryArchives shows.
    EXPECT_EQ(registry.mod(0).content_kinds, std::vector<uint64_t>{1});
    EXPECT_FALSE(registry.mod(0).runtime_toggleable);
    bool exists = true;
    registry.mod(0).metadata.file_handle->read_file("mod_syms.bin", exists);
    EXPECT_FALSE(exists);
    // A file beyond the read limit reads as absent.
    {
        std::ofstream big(mod / "big.bin", std::ios::binary);
        // Seeking to the limit and writing one byte makes the file exactly one byte too long,
        // without writing the bytes before it.
        big.seekp(static_cast<std::streamoff>(::recomp::mods::kMaxPackageFileBytes));
        big.put('x');
    }
    registry.mod(0).metadata.file_handle->read_file("big.bin", exists);
    EXPECT_FALSE(exists);
}

TEST_F(Packages, PathsThatAreNoPackage) {
    std::string detail;
    EXPECT_EQ(open(folder / "vanished.nrm", detail), R::DoesNotExist);
    if (!kvtest::fifos_exist()) return;  // nothing else can be at a path and be neither
    ASSERT_TRUE(kvtest::make_fifo(folder / "pipe.nrm"));
    EXPECT_EQ(open(folder / "pipe.nrm", detail), R::NotAFileOrFolder);
}

TEST_F(Packages, TheFirstOfTwoEqualIdsWinsAndAWrongGameStillTakesItsId) {
    make_zip(folder / "a.nrm", {{"mod.json", manifest("same")}});
    make_zip(folder / "b.nrm", {{"mod.json", manifest("same")}});
    make_zip(folder / "c.nrm", {{"mod.json", manifest("other", "", "qova_kelvane")}});
    // This manifest names the right game, but c.nrm already took the id "other" although it was
    // refused.
    make_zip(folder / "d.nrm", {{"mod.json", manifest("other")}});
    std::string detail;
    EXPECT_EQ(open(folder / "a.nrm", detail), R::Good);
    EXPECT_EQ(open(folder / "b.nrm", detail), R::DuplicateMod);
    EXPECT_EQ(detail, "same");
    EXPECT_EQ(open(folder / "c.nrm", detail), R::WrongGame);
    EXPECT_EQ(detail, "qova_kelvane");
    EXPECT_EQ(open(folder / "d.nrm", detail), R::DuplicateMod);
    EXPECT_EQ(registry.mod_count(), 1u);
    EXPECT_EQ(registry.mod_path_of(0), folder / "a.nrm");
}

TEST_F(Packages, InMemoryArchives) {
    make_zip(folder / "m.zip", {{"mod.json", manifest("memory")}, {"mod_syms.bin", "S"}});
    const std::string bytes = mods_test::read_text(folder / "m.zip");
    std::string detail;
    EXPECT_EQ(registry.open_in_memory_mod(bytes.data(), bytes.size(), detail, {}, true), R::Good);
    EXPECT_EQ(registry.mod_path_of(0), std::filesystem::path());
    EXPECT_EQ(registry.mod(0).content_kinds, std::vector<uint64_t>{0});
    // Ten bytes end inside the first local header, so no end record can be found.
    EXPECT_EQ(registry.open_in_memory_mod(bytes.data(), 10, detail, {}, true), R::InvalidZip);
}

TEST_F(Packages, StoredOptionsComeFromTheRegistrysFolder) {
    write_text(config / "opt.json", R"({"mod_id": "opt", "storage": {"n": 4}})");
    make_zip(folder / "opt.nrm",
             {{"mod.json", manifest("opt", R"(, "config_schema": {"options": [{"id": "n", "name": "N", "type": "Number"}]})")}});
    std::string detail;
    ASSERT_EQ(open(folder / "opt.nrm", detail), R::Good) << detail;
    EXPECT_EQ(registry.read_config_value(0, "n"), ConfigFieldValue(4.0));
    // Index 1 holds no mod, and the answer is an empty value.
    EXPECT_EQ(registry.read_config_value(1, "n"), ConfigFieldValue());
    // The stored file has no mod_version, so this value cannot come from it.
    EXPECT_EQ(registry.mod(0).config.mod_version, "1.0.0");
}

}  // namespace
