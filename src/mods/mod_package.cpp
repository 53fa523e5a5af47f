// Opening a package (a zip archive file, an archive in memory, or a folder)
// and reading it into the registry: manifest, option schema and stored
// values, content kinds and thumbnail.
#include "mods/config_storage.h"
#include "mods/mod_registry.h"
#include "platform/file_system.h"

namespace recomp::mods {
namespace {

using R = ModOpenResult;

// The last component without its last extension; a name that begins with its
// only dot keeps it; a stream part after ":" is dropped.
std::string package_stem(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    // A path ending in a separator has no filename: "mods/pack/" takes "pack" from the parent.
    if (name.empty()) name = path.parent_path().filename().string();
    // Cut before the dot search, so a dot in the stream part cannot be taken for the extension:
    // "pack.zip:a.b" becomes "pack.zip", then "pack".
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "a.b.zip" gives "a.b", while ".pack" stays whole. Folder names
    // lose theirs too.
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

}  // namespace

// What is at the path, not its extension, picks the handle: a regular file must open as a zip, a
// directory is read loose. Both then go through read_mod_package.
ModOpenResult ModRegistry::open_mod_at_path(const std::filesystem::path& path, std::string& detail,
                                            const std::vector<uint64_t>& allowed_kinds, bool manifest_required) {
    detail.clear();
    ModMetadata metadata;
    metadata.mod_path = path;
    platform::FileStatus status;
    if (platform::file_system().status(path, true, status) != 0 || status.kind == platform::FileKind::Missing) {
        return R::DoesNotExist;
    }
    if (status.kind == platform::FileKind::Regular) {
        std::unique_ptr<::recomp::mods::ZipModFileHandle> zip;
        if (const int code = ::recomp::mods::ZipModFileHandle::open_file(path, zip); code != 0) {
            // The handle's codes are ModOpenResult values already, so no mapping is needed.
            return static_cast<R>(code);
        }
        metadata.file_handle = std::move(zip);
    } else if (status.kind == platform::FileKind::Directory) {
        metadata.file_handle = std::make_unique<::recomp::mods::LooseModFileHandle>(path);
    } else {
        return R::NotAFileOrFolder;
    }
    return read_mod_package(std::move(metadata), detail, allowed_kinds, manifest_required);
}

// Every opening failure becomes InvalidZip. The bytes at `data` must outlive the registered mod,
// since its handle keeps reading from them. mod_path stays empty.
ModOpenResult ModRegistry::open_in_memory_mod(const void* data, std::size_t size, std::string& detail,
                                              const std::vector<uint64_t>& allowed_kinds, bool manifest_required) {
    detail.clear();
    ModMetadata metadata;
    std::unique_ptr<::recomp::mods::ZipModFileHandle> zip;
    if (::recomp::mods::ZipModFileHandle::open_memory(data, size, zip) != 0) return R::InvalidZip;
    metadata.file_handle = std::move(zip);
    return read_mod_package(std::move(metadata), detail, allowed_kinds, manifest_required);
}

// Shared end of both openers, which must have set file_handle. The entry is inserted only after
// every check has passed.
ModOpenResult ModRegistry::read_mod_package(ModMetadata metadata, std::string& detail,
                                            const std::vector<uint64_t>& allowed_kinds, bool manifest_required) {
    ::recomp::config::Config config;
    bool exists = false;
    // `exists` is also false when mod.json is there but cannot be read, so that case takes the
    // same branches as a missing one.
    const std::vector<uint8_t> manifest = metadata.file_handle->read_file("mod.json", exists);
    if (exists) {
        if (const R r = read_mod_manifest(metadata, manifest, detail, &config); r != R::Good) return r;
    } else if (manifest_required) {
        return R::NoManifest;
    } else {
        // Without a manifest the package is taken to fit every registered game, so the lookup
        // below finds each id.
        for (const auto& [game_id, index] : mod_game_indices) metadata.game_ids.push_back(game_id);
        metadata.id = package_stem(metadata.mod_path);
        metadata.display_name = metadata.id;
        metadata.authors = {"Unknown"};
        metadata.minimum_recomp_version = VersionNumber{0, 0, 0, {}};
        metadata.version = VersionNumber{0, 0, 0, {}};
        metadata.enabled_by_default = true;
        metadata.custom_gamemode = false;
    }

    {
        std::lock_guard lock(registry_lock);
        // One insert both tests and claims the id under the lock, so two opens of the same id
        // cannot both pass.
        if (!opened_ids.insert(metadata.id).second) {
            detail = metadata.id;
            return R::DuplicateMod;
        }
    }

    std::vector<uint64_t> game_indices;
    // Every listed game must be registered; the first unknown one ends the open. Indices keep the
    // order of game_ids.
    for (const auto& game_id : metadata.game_ids) {
        const auto index = mod_game_indices.find(game_id);
        if (index == mod_game_indices.end()) {
            detail = game_id;
            return R::WrongGame;
        }
        game_indices.push_back(index->second);
    }

    std::vector<uint64_t> kinds;
    // A package has a content kind when it holds that kind's marker file. `kind` is a position in
    // content_kinds and must be in range.
    const auto consider = [&](uint64_t kind) {
        if (metadata.file_handle->file_exists(content_kinds[kind].content_file)) kinds.push_back(kind);
    };
    // An empty list means no restriction, not that nothing is allowed.
    if (allowed_kinds.empty()) {
        for (uint64_t kind = 0; kind < content_kinds.size(); ++kind) consider(kind);
    } else {
        for (uint64_t kind : allowed_kinds) consider(kind);
    }

    // Comes after the manifest, which filled the schema, and before the stored values are read
    // into it. That read's result is ignored, so it cannot fail the open.
    config.set_mod_id(metadata.id);
    config.set_mod_version(format_version(metadata.version));
    (void)parse_mod_config_storage(metadata.id, config, config_storage_folder);

    std::vector<uint8_t> thumbnail = metadata.file_handle->read_file("thumb.dds", exists);
    // The DDS file wins over the PNG; with neither, the thumbnail is an empty vector.
    if (!exists) thumbnail = metadata.file_handle->read_file("thumb.png", exists);

    // Must stay last: it moves away the metadata, and with it the file handle that the steps above
    // read through.
    insert_mod_entry(std::move(metadata), std::move(config), std::move(game_indices), std::move(kinds),
                     std::move(thumbnail));
    return R::Good;
}

}  // namespace recomp::mods
