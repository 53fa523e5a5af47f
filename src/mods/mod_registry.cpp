/*
 * Collects the mods that can be used and answers questions about them. A scan resets the mod list,
 * sorts the folder's entries and opens those whose extension or folder form is accepted, then adds
 * the packages held in memory. An entry's position in `mods` is its index, and the id map and the
 * load order refer to mods by that index, so they are reset and filled together. Archive kinds
 * must be registered before the scan that should accept them. Configuration requests take a
 * separate path: `post` queues them for the save thread, which the constructor starts and the
 * destructor joins.
 */
#include "mods/mod_registry.h"

#include <algorithm>

#include "platform/file_system.h"
#include "platform/process_identity.h"
#include "platform/system_errors.h"

namespace recomp::mods {
namespace {

// The extension the scan looks up: from the last "." of the name, the dot
// included; "." and ".." have none.
std::string extension_of(const std::string& name) {
    if (name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    // A name without a dot gives an empty string, which matches no archive kind because every
    // registered key begins with a dot. "pack.v2.nrm" gives ".nrm".
    if (dot == std::string::npos) return {};
    return name.substr(dot);
}

ModOpenProblem problem(const std::filesystem::path& path, ModOpenResult code, std::string detail) {
    return ModOpenProblem{path, code, std::move(detail)};
}

}  // namespace

// The values are matched to the fields of ModSummary by position. Several neighbours share a type,
// so a swapped pair of strings would still compile and end up in the wrong field.
ModSummary ModEntry::summary() const {
    return ModSummary{metadata.id,       metadata.display_name,       metadata.description,
                      metadata.short_description, metadata.version, metadata.authors,
                      metadata.dependencies, runtime_toggleable, metadata.enabled_by_default,
                      metadata.custom_gamemode};
}

bool ModEntry::has_game_index(uint64_t game_index) const {
    return std::find(game_indices.begin(), game_indices.end(), game_index) != game_indices.end();
}

ModRegistry::ModRegistry(RegistryOptions options) : options_(std::move(options)) {
    // Kinds are referred to by their position in this list, so the order of the pushes matters:
    // the first becomes 0 and the second 1.
    content_kinds.push_back(ModFileKind{"mod_syms.bin", false,
                                        [](ModRegistry& registry, ModEntry& entry) {
                                            // Only a mod already entered in `loaded_mods` joins
                                            // `code_mods`; for another one the action does
                                            // nothing.
                                            const auto it = registry.loaded_mods.find(entry.metadata.id);
                                            if (it != registry.loaded_mods.end()) registry.code_mods.push_back(it->second);
                                        },
                                        nullptr});
    content_kinds.push_back(ModFileKind{"patch.bps", false, nullptr, nullptr});
    patch_kind = content_kinds.size() - 1;
    register_archive_kind("nrm", {}, true);
    owner_process_ = platform::current_process_id();
    // The thread starts last because its body receives this object and may use it at once, so the
    // kinds and the owner process are already set.
    save_thread = std::make_unique<std::thread>([this] { config_save_thread_main(*this); });
}

ModRegistry::~ModRegistry() {
    if (platform::current_process_id() != owner_process_) {
        // A forked child inherited the object but not the thread: nothing to
        // end or wait for, and the thread object must not be touched.
        (void)save_thread.release();
        (void)config_queue.release();
        return;
    }
    // The end marker goes through the same queue as the requests. The join must finish before the
    // members are destroyed, since the thread works on this object.
    config_queue->enqueue(::recomp::mods::ModConfigQueueEnd{});
    save_thread->join();
}

// Adds an extension the scan will accept. All checks come before the insertion, so a refusal
// returns false and leaves the table as it was.
bool ModRegistry::register_archive_kind(const std::string& extension, std::vector<uint64_t> allowed_kinds,
                                        bool manifest_required) {
    for (uint64_t kind : allowed_kinds) {
        // A kind must already exist: with the two built-in kinds, 0 and 1 pass and 2 is refused.
        if (kind >= content_kinds.size()) return false;
    }
    // The extension is given without its dot. One containing a dot could never match: "tar.gz"
    // would be stored as ".tar.gz", while the scan looks up only ".gz".
    if (extension.find('.') != std::string::npos) return false;
    const std::string key = "." + extension;
    if (archive_kinds.contains(key)) return false;
    archive_kinds.emplace(key, ModArchiveKind{std::move(allowed_kinds), manifest_required});
    return true;
}

void ModRegistry::add_game_id(const std::string& mod_game_id) {
    // The count before insertion is the new index, and emplace ignores an id that is already
    // present. Adding A, B, A, C therefore gives A 0, B 1 and C 2, without gaps.
    const uint64_t next = mod_game_indices.size();
    mod_game_indices.emplace(mod_game_id, next);
}

std::optional<uint64_t> ModRegistry::game_index_of(const std::string& mod_game_id) const {
    const auto it = mod_game_indices.find(mod_game_id);
    if (it == mod_game_indices.end()) return std::nullopt;
    return it->second;
}

void ModRegistry::set_mod_list_path(const std::filesystem::path& path) {
    std::lock_guard lock(registry_lock);  // the save thread reads it
    // `mod_list_file` returns a reference to this member, so a caller can pass the member itself
    // back; nothing is copied then.
    if (&path != &mod_list_path) mod_list_path = path;
}

void ModRegistry::set_config_storage_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(registry_lock);
    if (&folder != &config_storage_folder) config_storage_folder = folder;
}

void ModRegistry::add_in_memory_package(const std::string& mod_id, std::span<const uint8_t> bytes) {
    // Only the pointer and length are kept, and a second package under the same id replaces the
    // first.
    in_memory_packages.insert_or_assign(mod_id, bytes);
}

std::vector<ModOpenProblem> ModRegistry::discover_mods(const std::filesystem::path& folder) {
    {
        // The lock covers just the reset. `insert_mod_entry` takes the same mutex, which is not
        // recursive, so it must be free again before packages are opened.
        std::lock_guard lock(registry_lock);
        mod_index_by_id.clear();
        mods.clear();
        load_order.clear();
        load_order_position.clear();
        opened_ids.clear();
        enabled_ids.clear();
        dependency_enabled_ids.clear();
    }
    std::vector<ModOpenProblem> problems;
    std::vector<platform::FolderEntry> entries;
    const int listed = platform::file_system().list_folder(folder, entries);
    if (listed != 0) {
        // A folder that is not there, or that we may not read, is an empty
        // scan; any other failure of the listing is said and ends it.
        platform::FileStatus status;
        const bool missing = platform::file_system().status(folder, true, status) == 0 &&
                             status.kind == platform::FileKind::Missing;
        if (!missing && listed != platform::kErrorAccessDenied) {
            problems.push_back(problem(folder, ModOpenResult::FileError, platform::describe_system_error(listed)));
        }
        // Whatever a failed listing had already delivered is dropped, so no partial folder is
        // opened. The in-memory packages below are still tried.
        entries.clear();
    }
    // Byte order of the names: the file system's own order differs between
    // machines, and it decides which of two equal ids wins and the scan order.
    std::sort(entries.begin(), entries.end(),
              [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
    for (const auto& entry : entries) {
        const std::filesystem::path path = folder / entry.name;
        platform::FileStatus status;
        const int error = platform::file_system().status(path, true, status);
        // An entry we may not read is passed over silently, as an unreadable folder is.
        if (error == platform::kErrorAccessDenied) continue;
        if (error != 0) {
            // A link loop, for one: the entry cannot be opened, the rest can.
            problems.push_back(problem(path, ModOpenResult::FileError, platform::describe_system_error(error)));
            continue;
        }
        std::string detail;
        ModOpenResult result = ModOpenResult::Good;
        if (status.kind == platform::FileKind::Regular) {
            const auto kind = archive_kinds.find(extension_of(entry.name));
            // A file with an unregistered extension, such as a text file lying beside the mods, is
            // not a problem and is not reported.
            if (kind == archive_kinds.end()) continue;
            result = open_mod_at_path(path, detail, kind->second.allowed_kinds, kind->second.manifest_required);
        } else if (status.kind == platform::FileKind::Directory) {
            // A folder counts as an unpacked package: the empty list allows every content kind,
            // and a manifest is required.
            result = open_mod_at_path(path, detail, {}, true);
        } else {
            continue;
        }
        if (result != ModOpenResult::Good) problems.push_back(problem(path, result, std::move(detail)));
    }
    for (const auto& [key, bytes] : in_memory_packages) {
        // The folder was scanned first, so a mod found there under this id takes the place of the
        // in-memory one.
        if (mod_index_by_id.contains(key)) continue;
        std::string detail;
        const ModOpenResult result = open_in_memory_mod(bytes.data(), bytes.size(), detail, {}, true);
        // There is no file to name here, so the id stands in the problem's path.
        if (result != ModOpenResult::Good) problems.push_back(problem(key, result, std::move(detail)));
    }
    return problems;
}

// Appends one opened mod and gives it the next index. Each value in `kinds` must be a valid
// position in `content_kinds`, because it is used below without a check.
void ModRegistry::insert_mod_entry(ModMetadata metadata, ::recomp::config::Config config,
                                   std::vector<uint64_t> game_indices, std::vector<uint64_t> kinds,
                                   std::vector<uint8_t> thumbnail) {
    std::lock_guard lock(registry_lock);
    const uint64_t index = mods.size();
    mod_index_by_id.emplace(metadata.id, index);
    auto entry = std::make_unique<ModEntry>();
    // One kind that cannot be toggled makes the whole mod fixed: a mod carrying "patch.bps" gets
    // false. A mod with no kinds gets true, as all_of holds for an empty range.
    entry->runtime_toggleable = std::all_of(kinds.begin(), kinds.end(), [&](uint64_t kind) {
        return content_kinds[kind].runtime_toggleable;
    });
    // The moves come after the id and the kinds have been read above; done earlier, those reads
    // would see emptied values.
    entry->metadata = std::move(metadata);
    entry->config = std::move(config);
    entry->game_indices = std::move(game_indices);
    entry->content_kinds = std::move(kinds);
    entry->thumbnail = std::move(thumbnail);
    mods.push_back(std::move(entry));
    // The order starts out as the order of insertion. `load_order_position` is not extended here.
    load_order.push_back(index);
}

std::optional<ModSummary> ModRegistry::find_mod_summary(const std::string& mod_id) const {
    const auto it = mod_index_by_id.find(mod_id);
    if (it == mod_index_by_id.end()) return std::nullopt;
    return mods[it->second]->summary();
}

ConfigFieldValue ModRegistry::read_config_value(uint64_t mod_index, std::string_view option_id) const {
    // An index out of range gives an empty value, unlike the accessors below, which do not check
    // theirs.
    if (mod_index >= mods.size()) return std::monostate{};
    std::lock_guard lock(config_lock);
    return mods[mod_index]->config.get_value(option_id);
}

// These accessors index directly, so the caller must pass an index below `mod_count()`.
std::string ModRegistry::display_name_of(uint64_t mod_index) const { return mods[mod_index]->metadata.display_name; }
std::string ModRegistry::mod_id_of(uint64_t mod_index) const { return mods[mod_index]->metadata.id; }
std::filesystem::path ModRegistry::mod_path_of(uint64_t mod_index) const { return mods[mod_index]->metadata.mod_path; }
VersionNumber ModRegistry::version_of(uint64_t mod_index) const { return mods[mod_index]->metadata.version; }
// The scan empties this table and insertion does not refill it, so the positions must be computed
// before this is called.
uint64_t ModRegistry::order_position_of(uint64_t mod_index) const { return load_order_position[mod_index]; }

// The declaration is checked first, so a loaded mod that was not declared still gives NotDeclared.
// The version test uses the copy actually loaded: 1.1.0 against a minimum of 1.2.0 gives
// WrongVersion.
DependencyState ModRegistry::check_dependency(uint64_t mod_index, const std::string& dependency_id) const {
    const ModMetadata& metadata = mods[mod_index]->metadata;
    const auto declared = metadata.dependency_index.find(dependency_id);
    if (declared == metadata.dependency_index.end()) return DependencyState::NotDeclared;
    const auto loaded = loaded_mods.find(dependency_id);
    if (loaded == loaded_mods.end()) return DependencyState::NotLoaded;
    if (version_below(mods[loaded->second]->metadata.version,
                      metadata.dependencies[declared->second].minimum_version)) {
        return DependencyState::WrongVersion;
    }
    return DependencyState::Good;
}

// Returns a copy made under the lock, so the caller can walk it while the registry changes.
std::vector<uint64_t> ModRegistry::mod_order() const {
    std::lock_guard lock(registry_lock);
    return load_order;
}

std::set<std::string> ModRegistry::enabled_mod_ids() const {
    std::lock_guard lock(registry_lock);
    return enabled_ids;
}

std::set<std::string> ModRegistry::dependency_enabled_mod_ids() const {
    std::lock_guard lock(registry_lock);
    return dependency_enabled_ids;
}

bool ModRegistry::is_mod_enabled(const std::string& mod_id) const {
    std::lock_guard lock(registry_lock);
    // A mod counts as enabled whether it was chosen itself or is on only because another mod
    // depends on it.
    return enabled_ids.contains(mod_id) || dependency_enabled_ids.contains(mod_id);
}

std::string ModRegistry::latest_game_mode_text() const {
    std::lock_guard lock(registry_lock);
    return latest_game_mode;
}

void ModRegistry::post(::recomp::mods::ModConfigQueueItem item) {
    // Holds the process check and the enqueue together, so two threads of a forked child cannot
    // both replace the queue and the thread.
    std::lock_guard lock(save_thread_lock);
    if (platform::current_process_id() != owner_process_) {
        // A forked child (a test's program run) inherits the registry without
        // its save thread, and a queue whose state counts that thread as a
        // waiter: it gets a queue and a thread of its own at its first request.
        (void)save_thread.release();
        (void)config_queue.release();
        config_queue = std::make_unique<ConfigQueue>(192);
        // From here on the child owns its thread: later posts skip this branch, and the destructor
        // joins the thread instead of letting it go.
        owner_process_ = platform::current_process_id();
        save_thread = std::make_unique<std::thread>([this] { config_save_thread_main(*this); });
    }
    // The queue grows past its first room rather than drop a request.
    config_queue->enqueue(std::move(item));
}

}  // namespace recomp::mods
