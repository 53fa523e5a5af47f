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

// The refusal of a Controller Pak path that leads to the cartridge image: the
// cartridge is never written, so such a path can be neither created,
// recovered nor played with.
inline constexpr const char* kPakIsCartridgeMessage =
    "The Controller Pak path names the cartridge image itself; the cartridge image is never written. Choose "
    "another path for the Controller Pak.";

// True when both paths exist and name one file (the same device and inode,
// through symbolic and hard links alike). A path that cannot be inspected is
// not known to be the cartridge: the pak check reports it on its own.
bool pak_path_is_cartridge(const std::filesystem::path& pak_path, const std::filesystem::path& rom_path);

// Fills 32,768 bytes with the blank pak image.
void build_blank_controller_pak(uint8_t* image);

// True when a blank pak was installed. `backup_path` is set only when a damaged
// pak was backed up. A symbolic link at the pak path is followed: the file it
// points to is checked, backed up and replaced.
bool recover_pak_with_backup(const std::filesystem::path& pak_path, std::filesystem::path& backup_path,
                             std::string& message);

}  // namespace qova::kelvane
