// The mod system's readers on hostile input. The first byte picks the reader:
//   0  mod.json with its option schema (and, when it opens, the storage
//      document built from it)
//   1  a mod's stored options file, read against a fixed schema
//   2  mods.json, applied to two scanned mods
//   3  a zip archive held in memory, opened as a package
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "mods/config_storage.h"
#include "mods/json_stream.h"
#include "mods/mod_list_file.h"
#include "mods/mod_manifest.h"
#include "mods/mod_registry.h"

namespace {

using namespace recomp::mods;
using recomp::ModOpenResult;

// Has one option of each type used here, with two numbers that differ in precision (0 and 3), and
// b tied to e through disabled_from, so a stored value for e can bear on the state of b.
const char* kSchema = R"({"game_id": "g", "id": "m", "display_name": "M", "version": "1.0.0", "authors": [],
  "minimum_recomp_version": "1.0.0", "config_schema": {"options": [
    {"id": "e", "name": "E", "type": "Enum", "options": ["A", "B"]},
    {"id": "n", "name": "N", "type": "Number", "precision": 0},
    {"id": "f", "name": "F", "type": "Number", "precision": 3},
    {"id": "s", "name": "S", "type": "String"},
    {"id": "b", "name": "B", "type": "Bool", "disabled_from": {"id": "e", "matches": ["B"]}}]}})";

// The lambda runs once per process, at the first call, so later inputs reuse the same tree. The
// process id in the name keeps fuzzers running side by side out of each other's files. Mod p
// depends on q, and q is not enabled by default, so a mod list is applied to a pair with a
// dependency between them.
std::filesystem::path work_folder() {
    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto f = std::filesystem::path(tmp ? tmp : "/tmp") / ("kv-mods-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(f / "mods" / "p");
        std::filesystem::create_directories(f / "mods" / "q");
        std::ofstream(f / "mods" / "p" / "mod.json") << R"({"game_id": "g", "id": "p", "display_name": "P",
            "version": "1.0.0", "authors": [], "minimum_recomp_version": "1.0.0", "dependencies": ["q"]})";
        std::ofstream(f / "mods" / "q" / "mod.json") << R"({"game_id": "g", "id": "q", "display_name": "Q",
            "version": "1.0.0", "authors": [], "minimum_recomp_version": "1.0.0", "enabled_by_default": false})";
        std::filesystem::create_directories(f / "empty");
        return f;
    }();
    return folder;
}

// One registry serves every input of the process and is never deleted. What an input leaves in it
// is still there for the next, which is why modes 2 and 3 both start with a fresh discover_mods.
ModRegistry& registry() {
    static ModRegistry* r = [] {
        auto* made = new ModRegistry(RegistryOptions{std::chrono::milliseconds(1000000), [] { return VersionNumber{}; }});
        // The same id that the manifests of p and q give as their game_id.
        made->add_game_id("g");
        made->set_config_storage_folder(work_folder() / "config");
        made->set_mod_list_path(work_folder() / "mods.json");
        return made;
    }();
    return *r;
}

// Truncating keeps the tail of a longer earlier input out of this one. The stream closes on
// return, so the bytes are in the file before a reader opens it.
void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Every byte value picks a reader: 6, for example, gives 6 % 4 = 2, the mod list.
    const uint8_t mode = data[0] % 4;
    // From here on data and size leave out the mode byte, so a one-byte input hands its reader
    // zero bytes.
    ++data;
    --size;
    switch (mode) {
        case 0: {
            ModMetadata metadata;
            ::recomp::config::Config config;
            std::string detail;
            if (read_mod_manifest(metadata, {data, size}, detail, &config) == ModOpenResult::Good) {
                config.set_mod_id(metadata.id);
                (void)json_file_text(config_storage_json(config, metadata.version));
                config.refresh_all_states();
            }
            break;
        }
        case 1: {
            ModMetadata metadata;
            ::recomp::config::Config config;
            std::string detail;
            const std::string schema = kSchema;
            (void)read_mod_manifest(metadata, {reinterpret_cast<const uint8_t*>(schema.data()), schema.size()}, detail,
                                    &config);
            // Matches the id in kSchema and the stem of m.json, the file written next.
            config.set_mod_id("m");
            write_file(work_folder() / "m.json", data, size);
            (void)parse_mod_config_storage("m", config, work_folder());
            (void)json_file_text(config_storage_json(config, {}));
            break;
        }
        case 2: {
            // This is the path registry() sets as its mod list, so apply_mod_list_file reads these
            // bytes.
            write_file(work_folder() / "mods.json", data, size);
            registry().discover_mods(work_folder() / "mods");
            registry().apply_mod_list_file();
            break;
        }
        case 3: {
            // Scanning a folder without mods first makes the archive the only mod, which the
            // mod(0) below relies on.
            registry().discover_mods(work_folder() / "empty");
            std::string detail;
            if (registry().open_in_memory_mod(data, size, detail, {}, true) == ModOpenResult::Good) {
                bool exists = false;
                (void)registry().mod(0).metadata.file_handle->read_file("mod_syms.bin", exists);
            }
            registry().discover_mods(work_folder() / "empty");  // the handle goes before the bytes do
            break;
        }
    }
    return 0;
}
