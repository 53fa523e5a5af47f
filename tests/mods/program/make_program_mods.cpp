// Puts a test mod into a program profile, as a player installs one: its
// package (a zip archive made with libzip) in the mods folder, with the
// shared libraries an offline mod needs beside it, and its stored options in
// the mod configuration folder.
//
//   make_program_mods colour <mods folder> <mod_config folder> <option value>
//     colour.offline.nrm (colour_mod.c, its helper library "helper"): replaces
//     the test cartridge's triangle colour function with the stored option
//     "colour" plus the helper's 0x10000.
//   make_program_mods texture <mods folder> <cartridge image>
//     texture.nrm: a BPS patch of the cartridge that gives its texture other
//     colours.
//   make_program_mods live <package> <mods folder> <mod_config folder> <shift>
//     a live mod's package built from C (live_scene.nrm) and its stored option
//     "shift".
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bps_encoder.h"
#include "mod_context_builder.h"
#include "platform/dynamic_library.h"
#include "testcart/testcart_layout.h"
#include "testcart/triangle_colour.h"
#include "zip_package.h"

namespace {

namespace fs = std::filesystem;
using namespace mod_test;
using mods_test::bytes_of;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "make_program_mods: %s\n", why.c_str());
    std::exit(1);
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) die("cannot write " + path.string());
}

void make_zip(const fs::path& path, const mods_test::PackageEntries& entries) {
    if (!mods_test::write_zip_package(path, entries)) die("cannot write " + path.string());
}

std::string manifest(const std::string& id, const std::string& name, const std::string& extra) {
    return R"({"game_id": ")" + std::string(testcart::kModGameId) + R"(", "id": ")" + id +
           R"(", "display_name": ")" + name +
           R"(", "version": "1.0.0", "authors": ["Kelvane Recompiled tests"], "minimum_recomp_version": "0.0.0")" +
           extra + "}";
}

void make_colour_mod(const fs::path& mods, const fs::path& mod_config, const std::string& value) {
    // colour_mod.c: function 0 replaces a game function; its imports are the
    // option getter and the helper library's export.
    ModContext c;
    c.sections = {section(0, 0x80000000, 8)};
    c.functions = {function(0x80000000, 0, "colour_replacement"), function(0x80000004, 0),
                   function(0x80000006, 0, "colour_export")};
    c.dependencies = {"*", "."};
    c.imports = {ModImport{"recomp_get_config_u32", 0}, ModImport{"helper_offset", 1}};
    c.event_symbols = {"colour_changed"};
    c.exported_functions = {2};
    c.replacements = {ModReplacement{0, testcart::kBootRom, testcart::kTriangleColourRam, 0}};
    const std::string extra = R"(, "native_libraries": {"helper": ["helper_offset"]},
      "config_schema": {"options": [
        {"id": "colour", "name": "Colour", "type": "Number", "precision": 0, "default": 0}]})";
    make_zip(mods / "colour.offline.nrm", {{"mod.json", bytes_of(manifest("colour.mod", "Colour", extra))},
                                           {"mod_syms.bin", write_mod_symbols(c, {})},
                                           {"mod_binary.bin", {'c', 'o', 'l', 'o', 'u', 'r', 0, 0}}});
    const fs::path libraries = KV_TEST_MODS_DIR;
    for (const char* name : {"colour.offline", "helper"}) {
        const std::string library = std::string(name) + platform::library_file_suffix();
        fs::copy_file(libraries / library, mods / library, fs::copy_options::overwrite_existing);
    }
    write_file(mod_config / "colour.mod.json",
               R"({"mod_id": "colour.mod", "mod_version": "1.0.0", "recomp_version": "0.0.0", "storage": {"colour": )" +
                   value + "}}");
}

void make_texture_mod(const fs::path& mods, const fs::path& image_path) {
    const std::vector<uint8_t> image = read_file(image_path);
    if (image.size() < testcart::kTextureRom + testcart::kTextureBytes) die("the cartridge image is too short");
    // 4x4 squares of red and cyan (RGBA 5551, big-endian as in the image).
    std::vector<uint8_t> texture;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint16_t texel = ((x / 4 + y / 4) & 1) ? 0xF801 : 0x07FF;
            texture.push_back(static_cast<uint8_t>(texel >> 8));
            texture.push_back(static_cast<uint8_t>(texel));
        }
    BpsEncoder patch(image.size(), image.size());
    patch.source_read(testcart::kTextureRom);
    patch.target_read(texture);
    patch.source_read(image.size() - testcart::kTextureRom - testcart::kTextureBytes);
    make_zip(mods / "texture.nrm",
             {{"mod.json", bytes_of(manifest("texture.mod", "Texture", ""))}, {"patch.bps", patch.finish()}});
}

// The package as the mod toolchain made it, and the stored value of its one
// option.
void make_live_mod(const fs::path& package, const fs::path& mods, const fs::path& mod_config,
                   const std::string& shift) {
    fs::create_directories(mods);
    std::error_code error;
    fs::copy_file(package, mods / package.filename(), fs::copy_options::overwrite_existing, error);
    if (error) die("cannot copy " + package.string() + ": " + error.message());
    write_file(mod_config / "live_scene.json",
               R"({"mod_id": "live_scene", "mod_version": "1.0.0", "recomp_version": "0.0.0", "storage": {"shift": )" +
                   shift + "}}");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "colour") {
        make_colour_mod(args[1], args[2], args[3]);
    } else if (args.size() == 3 && args[0] == "texture") {
        make_texture_mod(args[1], args[2]);
    } else if (args.size() == 5 && args[0] == "live") {
        make_live_mod(args[1], args[2], args[3], args[4]);
    } else {
        die("usage: make_program_mods colour <mods> <mod_config> <value> | texture <mods> <cartridge image> | "
            "live <package> <mods> <mod_config> <shift>");
    }
    return 0;
}
