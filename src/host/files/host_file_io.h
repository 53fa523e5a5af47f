#pragma once
// Small file helpers shared by the host's file code: unique temporary names,
// whole-file reads of regular files, byte comparison and a copy that never
// replaces anything. Everything goes through platform::file_system() so that
// tests can make any step fail.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace qova::kelvane {

// <target><infix><pid>.<tick>.<attempt>, e.g. "controller.pak.backup.412.99120.0".
// (Temporary files are named by platform::temporary_sibling_name.)
std::filesystem::path unique_sibling_name(const std::filesystem::path& target, const char* infix, uint32_t pid,
                                          uint64_t tick, uint32_t attempt);

// Reads a whole regular file (never a FIFO, device or folder: kErrorInvalid,
// or kErrorIsFolder, without opening it). A file larger than `max_size` bytes,
// or one that grows past it while it is read, gives kErrorTooLarge. Returns 0
// or the system's own error number (platform/system_errors.h).
int read_regular_file(const std::filesystem::path& path, std::vector<uint8_t>& out,
                      std::size_t max_size = static_cast<std::size_t>(-1) / 2);

// True when both are regular files that can be read and hold the same bytes.
bool files_identical(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies the regular file `from` to `to`, which must not exist: the bytes go to
// a temporary file beside `to`, are flushed, and the temporary file is moved to
// `to` only if nothing appeared there meanwhile, so a crash leaves no partial
// file under the final name. Returns 0, kErrorExists when `to` exists, or
// another of the system's own error numbers (nothing is left behind on failure).
int copy_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The folder holding `path` ("." for a bare name).
std::filesystem::path parent_folder_of(const std::filesystem::path& path);

}  // namespace qova::kelvane
