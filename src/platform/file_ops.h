#pragma once
// Durable file operations: flushing file contents and folder entries to the
// storage device, and replacing a file so that a reader sees either the old or
// the new contents, never a mix, even when the process is killed or the
// machine loses power in between.
#include <filesystem>
#include <string>

namespace platform {

// Flushes the contents of the file at `path` to the storage device.
bool sync_file(const std::filesystem::path& path, std::string& error);

// Flushes the entries of `folder` (names created, renamed or removed in it).
bool sync_directory(const std::filesystem::path& folder, std::string& error);

// Moves the complete file `source` over `target` in one step: flushes the
// source, renames it over the target (replacing it), then flushes the folder.
// Both must be on the same volume (keep the source beside the target). When the
// flush or the rename fails the target is unchanged and the source is left in
// place; when only the final folder flush fails the target is already replaced
// (the result is still false, since the change may not survive a power loss).
bool replace_file_durably(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::string& error);

// Copies `from` to `to` (replacing `to`) and flushes the copy. A failure can
// leave `to` incomplete; `from` is never changed.
bool copy_file_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string& error);

}  // namespace platform
