#pragma once
// Entries planted where a writer of a file might put its temporary files: a
// symbolic link and a hard link to a victim file, and a FIFO, at the fixed
// names earlier versions used (<file>.temp, <file>.bak.temp) and at the first
// unique names (<file>.tmp.<pid>.<tick>.<n> and <file>.bak.tmp.<pid>.<tick>.<n>,
// n = 0 and 1) that the writer picks while FrozenClock is the file service.
// Each rotation puts another kind at each name, so three rotations put every
// kind at every name.
//
// A writer that follows or opens a planted entry changes the victim, or
// blocks in the FIFO: run the write under a bound (a child with an alarm).
// Where the system has no FIFOs, their names are left free; so are the
// links' names where the tests can plant no links (symbolic_links.h).

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fifo.h"
#include "symbolic_links.h"
#include "platform/file_system.h"

namespace kvtest {

// The system's own file service with a clock that stands still and a fixed
// process id, so that the unique temporary names are known in advance, also
// to another process than the writer's.
class FrozenClock : public platform::FileSystem {
public:
    static constexpr uint32_t kProcessId = 4242;
    uint64_t tick_count_ms() override { return 4711; }
    uint32_t process_id() override { return kProcessId; }
};

enum class PlantKind { SymbolicLink, HardLink, Fifo };

struct Plant {
    std::filesystem::path path;
    PlantKind kind;
};

inline const char* plant_kind_name(PlantKind kind) {
    switch (kind) {
        case PlantKind::SymbolicLink: return "symbolic link";
        case PlantKind::HardLink: return "hard link";
        case PlantKind::Fifo: return "FIFO";
    }
    return "?";
}

inline std::string planted_file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names above for `target`; call with FrozenClock in place for the unique
// ones to be the writer's.
inline std::vector<std::filesystem::path> temporary_names_to_plant(const std::filesystem::path& target) {
    std::filesystem::path backup = target;
    backup += ".bak";
    std::filesystem::path old_temp = target;
    old_temp += ".temp";
    std::filesystem::path old_backup_temp = backup;
    old_backup_temp += ".temp";
    return {old_temp,
            old_backup_temp,
            platform::temporary_sibling_name(target, 0),
            platform::temporary_sibling_name(backup, 0),
            platform::temporary_sibling_name(target, 1),
            platform::temporary_sibling_name(backup, 1)};
}

// Plants one entry at each name; the victim must exist (on the same volume,
// for the hard links).
inline std::vector<Plant> plant_at_temporary_names(const std::filesystem::path& target,
                                                   const std::filesystem::path& victim, int rotation) {
    constexpr std::array<PlantKind, 3> kinds{PlantKind::SymbolicLink, PlantKind::HardLink, PlantKind::Fifo};
    std::vector<Plant> plants;
    const std::vector<std::filesystem::path> names = temporary_names_to_plant(target);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const PlantKind kind = kinds[(i + static_cast<std::size_t>(rotation)) % kinds.size()];
        if (kind == PlantKind::Fifo && !fifos_exist()) continue;  // nothing of the kind can be there
        if (kind == PlantKind::SymbolicLink && !symbolic_links_exist()) continue;  // the test cannot plant one
        switch (kind) {
            case PlantKind::SymbolicLink: std::filesystem::create_symlink(victim, names[i]); break;
            case PlantKind::HardLink: std::filesystem::create_hard_link(victim, names[i]); break;
            case PlantKind::Fifo: EXPECT_TRUE(kvtest::make_fifo(names[i])) << names[i]; break;
        }
        plants.push_back({names[i], kind});
    }
    return plants;
}

// Every plant is still what it was, and the victim holds `victim_text`.
inline void expect_plants_untouched(const std::vector<Plant>& plants, const std::filesystem::path& victim,
                                    const std::string& victim_text) {
    EXPECT_EQ(planted_file_text(victim), victim_text) << "the victim was written through a planted entry";
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.path.string() + " (" + plant_kind_name(plant.kind) + ")");
        const auto status = std::filesystem::symlink_status(plant.path);
        switch (plant.kind) {
            case PlantKind::SymbolicLink: EXPECT_TRUE(std::filesystem::is_symlink(status)); break;
            case PlantKind::HardLink:
                EXPECT_TRUE(std::filesystem::is_regular_file(status));
                EXPECT_TRUE(std::filesystem::equivalent(plant.path, victim));
                break;
            case PlantKind::Fifo: EXPECT_TRUE(std::filesystem::is_fifo(status)); break;
        }
    }
}

// The names in `folder` that look like a temporary file (either form above)
// and are not planted: what a writer left behind.
inline std::set<std::string> temporaries_left(const std::filesystem::path& folder,
                                              const std::vector<Plant>& plants = {}) {
    std::set<std::string> planted;
    for (const Plant& plant : plants) planted.insert(plant.path.filename().string());
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (planted.count(name)) continue;
        const bool old_form = name.size() > 5 && name.compare(name.size() - 5, 5, ".temp") == 0;
        if (old_form || platform::temporary_sibling_owner(name, "")) left.insert(name);
    }
    return left;
}

}  // namespace kvtest
