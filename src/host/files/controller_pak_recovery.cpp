/*
 * Checks a Controller Pak file, builds a blank image and puts that image in place of a missing or
 * damaged file. Recovery resolves the path, makes the folder, then lets validation choose the
 * branch: a valid pak ends the work, an invalid one must first have a verified backup, and a
 * missing one goes straight on. The blank image is then written to a temporary file and moved onto
 * the target by the storage helpers. The damaged file stays where it is until that last move.
 */
#include "host/files/controller_pak_recovery.h"

#include <cstring>
#include <vector>

#include "host/files/controller_pak_storage.h"
#include "host/files/host_file_io.h"
#include "platform/file_system.h"
#include "platform/system_errors.h"

namespace qova::kelvane {
namespace {

void put_id_block(uint8_t* block) {
    std::memset(block, 0, 32);
    std::memcpy(block, "QOVA", 4);
    block[24] = 0x00;
    block[25] = 0x01;
    block[26] = 0x01;  // bank count
    block[27] = 0x00;
    uint32_t sum = 0, inverse = 0;
    // Adds up the 14 big-endian words before the checksum fields, and separately their
    // complements; the low 16 bits of each total are stored. With the bytes set above, the words
    // 0x514F, 0x5641, 0x0001 and 0x0100 add up to 0xA891 and the complements to 0x5761. The two
    // always add up to 0xFFF2, because each of the 14 pairs gives 0xFFFF.
    for (int i = 0; i < 28; i += 2) {
        uint32_t word = (static_cast<uint32_t>(block[i]) << 8) | block[i + 1];
        sum += word;
        inverse += word ^ 0xFFFFu;
    }
    block[28] = static_cast<uint8_t>(sum >> 8);
    block[29] = static_cast<uint8_t>(sum);
    block[30] = static_cast<uint8_t>(inverse >> 8);
    block[31] = static_cast<uint8_t>(inverse);
}

// Sums the page from byte 0x0A to its end and compares the low 8 bits with byte 1. The first ten
// bytes, the stored sum among them, are left out, which must match how build_blank_controller_pak
// computes it.
bool index_checksum_ok(const uint8_t* image, std::size_t page) {
    unsigned sum = 0;
    for (std::size_t i = page + 0x0A; i < page + 0x100; ++i) sum += image[i];
    return static_cast<uint8_t>(sum) == image[page + 1];
}

// Follows a link at the pak path so that recovery works on the file the user
// linked; a path that cannot be resolved is used as given.
std::filesystem::path resolved_pak_path(const std::filesystem::path& pak_path) {
    std::filesystem::path resolved;
    const int error = platform::file_system().weakly_canonical_path(pak_path, resolved);
    return error != 0 || resolved.empty() ? pak_path : resolved;
}

}  // namespace

const char* pak_check_result_name(PakCheckResult result) {
    switch (result) {
    case PakCheckResult::Missing: return "Missing";
    case PakCheckResult::Valid: return "Valid";
    case PakCheckResult::Invalid: return "Invalid";
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer.
    return "Unknown";
}

bool pak_path_is_cartridge(const std::filesystem::path& pak_path, const std::filesystem::path& rom_path) {
    if (pak_path.empty() || rom_path.empty()) return false;
    bool same = false;
    return platform::same_file(pak_path, rom_path, same) == 0 && same;
}

PakCheckResult validate_controller_pak(const std::filesystem::path& pak_path, std::string& message) {
    message.clear();
    platform::FileSystem& fs = platform::file_system();
    platform::FileStatus status;
    if (fs.status(pak_path, true, status) != 0) {
        message = "Controller Pak path could not be inspected.";
        return PakCheckResult::Invalid;
    }
    // A missing file is not an error, so the message stays empty and the caller can create a pak.
    if (status.kind == platform::FileKind::Missing) return PakCheckResult::Missing;
    platform::FileHandle handle;
    uint64_t size = 0;
    if (fs.open_regular_for_read(pak_path, handle, size) != 0 || size != kControllerPakSize) {
        // The handle is still open when only the size was wrong, so it has to be closed on this
        // path too.
        if (handle.valid()) fs.close(handle);
        message = "Existing Controller Pak is not exactly 32 KiB.";
        return PakCheckResult::Invalid;
    }
    std::vector<uint8_t> image(kControllerPakSize);
    std::size_t got = 0;
    int result = fs.read_full(handle, image.data(), image.size(), got);
    fs.close(handle);
    if (result != 0 || got != kControllerPakSize) {
        message = "Existing Controller Pak could not be read completely.";
        return PakCheckResult::Invalid;
    }
    // Byte 0x3A is the bank count of the ID block at 0x20 (0x20 + 26). One good index page out of
    // the two is enough, so a pak with damage to a single copy is still accepted.
    if (image[0x3A] == 0x01 && (index_checksum_ok(image.data(), 0x100) || index_checksum_ok(image.data(), 0x200))) {
        return PakCheckResult::Valid;
    }
    message = "Existing Controller Pak metadata is not valid; its contents were left untouched.";
    return PakCheckResult::Invalid;
}

void build_blank_controller_pak(uint8_t* image) {
    std::memset(image, 0, kControllerPakSize);
    for (std::size_t offset : {0x20u, 0x60u, 0x80u, 0xC0u}) put_id_block(image + offset);
    uint8_t* index = image + 0x100;
    // Entries are two bytes each, so entry 5 starts at byte 10, where the checksum begins. The 123
    // entries each add 3, giving 369 or 0x171, of which the low byte 0x71 is kept. The page is
    // copied only after its checksum is set, so that both copies pass validation.
    for (std::size_t entry = 5; entry < 128; ++entry) index[entry * 2 + 1] = 0x03;
    unsigned sum = 0;
    for (std::size_t i = 10; i < 256; ++i) sum += index[i];
    index[1] = static_cast<uint8_t>(sum);  // 0x71
    std::memcpy(image + 0x200, index, 256);
}

bool recover_pak_with_backup(const std::filesystem::path& requested_path, std::filesystem::path& backup_path,
                             std::string& message) {
    message.clear();
    platform::FileSystem& fs = platform::file_system();
    const std::filesystem::path pak_path = resolved_pak_path(requested_path);
    // The folder must exist before the temporary file can be created beside the pak.
    if (fs.make_folders(parent_folder_of(pak_path)) != 0) {
        message = "Could not create the Controller Pak folder.";
        return false;
    }
    PakCheckResult check = validate_controller_pak(pak_path, message);
    // False here means that nothing was installed, not that something went wrong; the message
    // tells the cases apart.
    if (check == PakCheckResult::Valid) {
        message = "A valid Controller Pak already exists; it was preserved.";
        return false;
    }
    if (check == PakCheckResult::Invalid) {
        message.clear();
        std::filesystem::path backup;
        bool reserved = false;
        for (uint32_t attempt = 0; attempt < 32 && !reserved; ++attempt) {
            // Each attempt changes the name, and only a name already taken leads to another try.
            // Any other copy error ends the recovery with the original untouched.
            backup = unique_sibling_name(pak_path, ".backup.", fs.process_id(), fs.tick_count_ms(), attempt);
            int result = copy_file_no_replace(pak_path, backup);
            if (result == 0) {
                reserved = true;
            } else if (result != platform::kErrorExists) {
                message = "Could not preserve invalid Controller Pak before recovery (" +
                          platform::describe_system_error(result) + ").";
                return false;
            }
        }
        // Only a copy this call made may be verified: after 32 taken names the
        // last name belongs to someone else (it could even be a link to the pak).
        if (!reserved) {
            message = "Could not reserve a unique backup name for the existing Controller Pak.";
            return false;
        }
        if (!files_identical(pak_path, backup)) {
            message = "Backup verification failed; the existing Controller Pak was left in place.";
            return false;
        }
        // Set only once the copy is verified. It stays set if a later step fails, since the backup
        // remains on disk.
        backup_path = backup;
    }
    std::vector<uint8_t> blank(kControllerPakSize);
    build_blank_controller_pak(blank.data());
    std::filesystem::path temporary;
    if (!write_temporary_controller_pak(pak_path, blank.data(), temporary, message)) return false;
    // Replacing is allowed only for a pak that was found invalid and backed up. If none existed, a
    // file that has appeared in the meantime makes the move fail instead of being overwritten. A
    // false result can also mean that the move happened but the folder flush failed.
    return install_controller_pak(temporary, pak_path, check == PakCheckResult::Invalid, message);
}

}  // namespace qova::kelvane
