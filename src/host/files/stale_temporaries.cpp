#include "host/files/stale_temporaries.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/files/host_file_io.h"
#include "platform/file_system.h"

namespace qova::kelvane {
namespace {

// Removes the stale temporary files in `folder`: of any target when
// `target_name` is empty, else of that target only.
std::size_t clean_folder(const std::filesystem::path& folder, const std::string& target_name) {
    platform::FileSystem& fs = platform::file_system();
    std::vector<platform::FolderEntry> entries;
    if (fs.list_folder(folder, entries) != 0) return 0;
    const uint32_t own = fs.process_id();
    std::size_t removed = 0;
    for (const platform::FolderEntry& entry : entries) {
        if (entry.kind != platform::FileKind::Regular) continue;
        const std::optional<uint32_t> owner = platform::temporary_sibling_owner(entry.name, target_name);
        if (!owner) continue;
        // This process has written nothing yet: a name with its own id is a
        // leftover of an earlier process that had the same id.
        if (*owner != own && fs.process_running(*owner)) continue;
        if (fs.remove_file(folder / entry.name) == 0) ++removed;
    }
    return removed;
}

// The folders the runtime's backup-safe files are written in: the mod list in
// the runtime folder, the mods' option files in "mod_config", the save files
// in "saves" and in the folders a mod switched the save file to.
void add_runtime_folders(const std::filesystem::path& runtime_folder, std::vector<std::filesystem::path>& out) {
    if (runtime_folder.empty()) return;
    out.push_back(runtime_folder);
    out.push_back(runtime_folder / "mod_config");
    const std::filesystem::path saves = runtime_folder / "saves";
    out.push_back(saves);
    std::vector<platform::FolderEntry> entries;
    if (platform::file_system().list_folder(saves, entries) != 0) return;
    for (const platform::FolderEntry& entry : entries) {
        if (entry.kind == platform::FileKind::Directory) out.push_back(saves / entry.name);
    }
}

}  // namespace

std::size_t remove_stale_temporary_files(const std::filesystem::path& profile_root,
                                         const std::filesystem::path& save_folder,
                                         const std::filesystem::path& runtime_folder,
                                         const std::filesystem::path& controller_pak_path) {
    std::vector<std::filesystem::path> own_folders;
    for (const std::filesystem::path* folder : {&profile_root, &save_folder}) {
        if (!folder->empty()) own_folders.push_back(*folder);
    }
    add_runtime_folders(runtime_folder, own_folders);
    std::size_t removed = 0;
    for (const std::filesystem::path& folder : own_folders) removed += clean_folder(folder, std::string());
    if (controller_pak_path.empty() || controller_pak_path.filename().empty()) return removed;

    // The pak's writes go beside the file a link at the pak path leads to.
    std::vector<std::filesystem::path> paks{controller_pak_path};
    std::filesystem::path resolved;
    if (platform::file_system().canonical_path(controller_pak_path, resolved) == 0 && resolved != controller_pak_path)
        paks.push_back(resolved);
    std::vector<std::filesystem::path> done;
    for (const std::filesystem::path& pak : paks) {
        const std::filesystem::path folder = parent_folder_of(pak);
        bool seen = false;
        for (const std::filesystem::path& other : own_folders) {
            bool same = false;
            seen = seen || (platform::same_file(folder, other, same) == 0 && same);
        }
        for (const std::filesystem::path& other : done) {
            bool same = false;
            seen = seen || (platform::same_file(folder, other, same) == 0 && same);
        }
        if (seen) continue;  // already cleaned with every name of the pattern
        done.push_back(folder);
        removed += clean_folder(folder, pak.filename().string());
    }
    return removed;
}

}  // namespace qova::kelvane
