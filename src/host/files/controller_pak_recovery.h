#pragma once
// Before a run: decide whether the Controller Pak file is usable, create a
// blank one when there is none, and recover from a damaged one without ever
// destroying it (byte-verified backup first, then the blank pak).
#include <cstdint>
#include <filesystem>
#include <string>

namespace qova::kelvane {

enum class PakCheckResult : int32_t { Missing = 0, Valid = 1, Invalid = 2 };

const char* pak_check_result_name(PakCheckResult result);

// The message is cleared and set only for Invalid. Anything that is not a
// regular file (a folder, a FIFO, a device) is Invalid, "Existing Controller
// Pak is not exactly 32 KiB.", and is never opened.
PakCheckResult validate_controller_pak(const std::filesystem::path& pak_path, std::string& message);

// Fills 32,768 bytes with the blank pak image.
void build_blank_controller_pak(uint8_t* image);

// True when a blank pak was installed. `backup_path` is set only when a damaged
// pak was backed up. A symbolic link at the pak path is followed: the file it
// points to is checked, backed up and replaced.
bool recover_pak_with_backup(const std::filesystem::path& pak_path, std::filesystem::path& backup_path,
                             std::string& message);

}  // namespace qova::kelvane
