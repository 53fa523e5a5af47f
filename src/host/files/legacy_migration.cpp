/*
 * Finds the save folder of an earlier installation and merges its regular files into the profile's
 * save folder. The merge walks the legacy tree with a list of pending folders and decides for each
 * file whether to copy it, skip it or send it to an archive folder. Folders are told apart by
 * device and inode, which keeps the walk out of its own target. It stops at the first failure and
 * keeps what was already copied; the next run finds those files identical and moves on.
 */
#include "host/files/legacy_migration.h"

#include <vector>

#include "host/files/host_file_io.h"
#include "platform/file_system.h"
#include "platform/system_errors.h"

namespace qova::kelvane {
namespace {

// Comparing needs some form of the path even when the system cannot resolve it, so this falls back
// to the absolute path and then to the path as given, both tidied by text alone.
std::filesystem::path canonical_form(const std::filesystem::path& path) {
    platform::FileSystem& fs = platform::file_system();
    std::filesystem::path canonical;
    if (fs.weakly_canonical_path(path, canonical) == 0) return canonical;
    std::filesystem::path absolute;
    return (fs.absolute_path(path, absolute) != 0 ? path : absolute).lexically_normal();
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::filesystem::path ca = canonical_form(a), cb = canonical_form(b);
    if (ca == cb) return true;
    bool same = false;
    // Two different spellings can still lead to one folder, which only the file system can tell. A
    // failed check counts as different folders.
    return platform::same_file(a, b, same) == 0 && same;
}

// The archive folder of one migration, reserved on its first conflict.
class ArchiveFolder {
public:
    explicit ArchiveFolder(std::filesystem::path target) : target_(std::move(target)) {}

    // Safe to call for each conflict: once a folder is reserved, later calls return true at once,
    // so all conflicts of one migration share it. The target folder must exist before the first
    // call.
    bool reserve() {
        if (!folder_.empty()) return true;
        platform::FileSystem& fs = platform::file_system();
        for (uint32_t attempt = 0; attempt < 32; ++attempt) {
            std::filesystem::path candidate =
                target_ / ("legacy-import-" + std::to_string(fs.process_id()) + "-" +
                           std::to_string(fs.tick_count_ms()) + "-" + std::to_string(attempt));
            int result = fs.make_folder(candidate);
            if (result == 0) {
                folder_ = candidate;
                return true;
            }
            // Only a name already taken is worth another attempt; any other error would come back.
            // An existing folder is never adopted, so files from an earlier import are not mixed
            // in.
            if (result != platform::kErrorExists) return false;
        }
        return false;
    }
    // Empty until reserve has succeeded.
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path target_;
    std::filesystem::path folder_;
};

}  // namespace

std::filesystem::path legacy_data_folder(const ProfilePaths& paths) {
    auto data = read_launcher_setting(paths.legacy_launcher_ini, "Data");
    // A Data value that is absent, unreadable, empty or too long falls through to the folder
    // beside the executable.
    if (data && !data->empty()) return std::filesystem::path(*data);
    std::filesystem::path beside = paths.legacy_launcher_ini.parent_path() / "user-data";
    platform::FileStatus status;
    if (platform::file_system().status(beside, false, status) == 0 && status.kind != platform::FileKind::Missing) {
        return beside;
    }
    return {};
}

bool migrate_legacy_save_data(const std::filesystem::path& legacy_folder, const std::filesystem::path& target_folder,
                              const std::filesystem::path& profile_root, std::string& error) {
    if (legacy_folder.empty()) return true;
    if (same_folder(legacy_folder, target_folder)) return true;
    if (!profile_root.empty() && same_folder(legacy_folder, profile_root)) return true;
    platform::FileSystem& fs = platform::file_system();
    platform::FileStatus legacy;
    // No legacy folder is the normal state of a new installation, so it counts as success, and the
    // target folder is not created for it.
    if (fs.status(legacy_folder, true, legacy) != 0 || legacy.kind != platform::FileKind::Directory) return true;
    if (fs.make_folders(target_folder) != 0) {
        error = "Could not create the profile save folder for migration.";
        return false;
    }
    // Taken after the folder is made, because the walk compares every subfolder with this device
    // and inode.
    platform::FileStatus target;
    if (fs.status(target_folder, true, target) != 0 || target.kind != platform::FileKind::Directory) {
        error = "Could not create the profile save folder for migration.";
        return false;
    }
    // The profile's own files (launcher.ini, the lock) are never legacy data,
    // wherever the profile lies.
    platform::FileStatus root;
    // Without this flag the walk would compare folders with a `root` that was never filled in.
    const bool root_known = !profile_root.empty() && fs.status(profile_root, true, root) == 0 &&
                            root.kind == platform::FileKind::Directory;
    const char* read_failed = "Could not finish reading legacy save data.";
    ArchiveFolder archive(target_folder);

    // Folders still to walk, as paths relative to the legacy folder.
    std::vector<std::filesystem::path> pending{std::filesystem::path()};
    std::vector<platform::FolderEntry> entries;
    while (!pending.empty()) {
        std::filesystem::path relative_folder = std::move(pending.back());
        pending.pop_back();
        // Joining an empty path would add a trailing separator to the legacy folder.
        std::filesystem::path folder = relative_folder.empty() ? legacy_folder : legacy_folder / relative_folder;
        if (fs.list_folder(folder, entries) != 0) {
            error = read_failed;
            return false;
        }
        for (const platform::FolderEntry& entry : entries) {
            std::filesystem::path relative = relative_folder / entry.name;
            std::filesystem::path source = legacy_folder / relative;
            if (entry.kind == platform::FileKind::Directory) {
                // The profile itself may sit inside the legacy tree: copying
                // into the tree being walked would never end, and its own
                // files would come back as conflicts on every start.
                platform::FileStatus here;
                if (fs.status(source, false, here) != 0) {
                    error = read_failed;
                    return false;
                }
                if (here.device == target.device && here.inode == target.inode) continue;
                if (root_known && here.device == root.device && here.inode == root.inode) continue;
                pending.push_back(relative);
                continue;
            }
            if (entry.kind != platform::FileKind::Regular) continue;  // links, FIFOs, devices

            std::filesystem::path destination = target_folder / relative;
            platform::FileStatus existing;
            if (fs.status(destination, false, existing) != 0) {
                error = "Could not inspect legacy save data during migration.";
                return false;
            }
            // Anything under that name counts as a conflict, a folder included, since
            // files_identical is false unless both are regular files. A differing "a/b.sav" goes
            // to "a/b.sav" inside the archive folder.
            if (existing.kind != platform::FileKind::Missing) {
                if (files_identical(source, destination)) continue;
                if (!archive.reserve()) {
                    error = "Could not reserve a safe archive folder for conflicting legacy data.";
                    return false;
                }
                destination = archive.folder() / relative;
            }
            // Folders are made only for a file about to be copied, so empty legacy folders leave
            // no trace in the profile.
            if (fs.make_folders(destination.parent_path()) != 0) {
                error = "Could not create a folder while migrating legacy save data.";
                return false;
            }
            if (copy_file_no_replace(source, destination) != 0) {
                error = "Could not copy legacy save data without replacing existing files.";
                return false;
            }
        }
    }
    return true;
}

}  // namespace qova::kelvane
