/*
 * Checks how a stored Controller Pak image is built, judged and recovered. The cases put whole
 * images in a temporary folder, run the validation or the recovery on them, and compare the
 * result, the message and the bytes left on disk. Two known images, one blank and valid and one
 * damaged, make it plain whether a pak was replaced or kept. Failures are planted in a fake file
 * system that is in force only while its scope object lives. The recovery cases hold to one rule:
 * a damaged pak is replaced only once a verified copy of it exists.
 */
#include "host/files/controller_pak_recovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fifo.h"
#include "file_fixture.h"
#include "host/files/controller_pak_storage.h"
#include "planted_errors.h"
#include "platform/file_system.h"
#include "platform/process_identity.h"
#include "platform/system_errors.h"
#include "symbolic_links.h"

namespace qova::kelvane {
namespace {

using kvtest::FaultyFileSystem;
using kvtest::Op;

// The expected content of each newly installed pak. It comes from the builder under test, so the
// BlankPak case checks its layout byte by byte on its own.
std::vector<uint8_t> blank() {
    std::vector<uint8_t> image(kControllerPakSize);
    build_blank_controller_pak(image.data());
    return image;
}

// The pattern repeats every 251 bytes, not every 256, so pages differ from each other (offset 256
// holds 5, not 0) and a shifted or repeated block in a backup would not compare equal.
std::vector<uint8_t> damaged() {
    std::vector<uint8_t> image(kControllerPakSize);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 251);
    // Byte 26 of the ID block at 0x20, the bank count, where a blank pak has 1.
    image[0x3A] = 0;
    return image;
}

TEST(BlankPak, HasTheIdBlocksAndIndexTablesOfAnEmptyPak) {
    auto image = blank();
    for (std::size_t block : {0x20u, 0x60u, 0x80u, 0xC0u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(std::string(image.begin() + block, image.begin() + block + 4), "QOVA");
        EXPECT_EQ(image[block + 24], 0x00);
        EXPECT_EQ(image[block + 25], 0x01);
        EXPECT_EQ(image[block + 26], 0x01);
        // The first 28 bytes are summed as 14 big-endian words, once as they are and once
        // inverted, and the low 16 bits of each sum are stored after them. Since 14 times 0xFFFF
        // ends in 0xFFF2, the two stored values always add up to 0xFFF2 modulo 0x10000.
        uint32_t sum = 0, inverse = 0;
        for (std::size_t i = 0; i < 28; i += 2) {
            uint32_t word = image[block + i] << 8 | image[block + i + 1];
            sum += word;
            inverse += word ^ 0xFFFF;
        }
        EXPECT_EQ(image[block + 28] << 8 | image[block + 29], static_cast<int>(sum & 0xFFFF));
        EXPECT_EQ(image[block + 30] << 8 | image[block + 31], static_cast<int>(inverse & 0xFFFF));
    }
    for (std::size_t zero : {0x00u, 0x40u, 0xA0u, 0xE0u}) {
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + zero, image.begin() + zero + 32), std::vector<uint8_t>(32, 0));
    }
    EXPECT_EQ(image[0x100], 0x00);
    // The table's checksum: entries 5 to 127 are 123 entries of value 3, which add up to 369 or
    // 0x171, and the low byte is 0x71.
    EXPECT_EQ(image[0x101], 0x71);
    // Entries 1 to 4 belong to the pages the pak keeps for its own tables, so they are not marked
    // free and add nothing to the checksum.
    for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(image[0x100 + i], 0);
    // Each entry is two bytes, high byte first, and 0x0003 marks a free page.
    for (std::size_t entry = 5; entry < 128; ++entry) {
        EXPECT_EQ(image[0x100 + 2 * entry], 0x00);
        EXPECT_EQ(image[0x100 + 2 * entry + 1], 0x03);
    }
    // The second index table must equal the first, checksum included, because validation can fall
    // back on it.
    EXPECT_TRUE(std::equal(image.begin() + 0x100, image.begin() + 0x200, image.begin() + 0x200));
    EXPECT_TRUE(std::all_of(image.begin() + 0x300, image.end(), [](uint8_t b) { return b == 0; }));
}

// One state of the path and the verdict it must get. The name does more than label the case: the
// loop looks for "fifo" and "link" in it to skip what the system cannot make, so renaming a case
// can change whether it runs.
struct CheckCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    PakCheckResult result;
    const char* message;
};

TEST(ValidatePak, CasesFromDiskGiveTheirResultAndMessage) {
    const char* metadata = "Existing Controller Pak metadata is not valid; its contents were left untouched.";
    const char* size = "Existing Controller Pak is not exactly 32 KiB.";
    const CheckCase cases[] = {
        {"blank", [](auto& p) { kvtest::write_bytes(p, blank()); }, PakCheckResult::Valid, ""},
        {"missing", [](auto&) {}, PakCheckResult::Missing, ""},
        {"zeros", [](auto& p) { kvtest::write_bytes(p, std::vector<uint8_t>(kControllerPakSize)); },
         PakCheckResult::Invalid, metadata},
        {"page 1 checksum wrong, copy right",
         [](auto& p) {
             auto image = blank();
             // Turns the checksum 0x71 into 0x70 in the first table only; the intact table at
             // 0x200 is enough for the pak to stay valid.
             image[0x101] ^= 1;
             kvtest::write_bytes(p, image);
         },
         PakCheckResult::Valid, ""},
        {"both checksums wrong",
         [](auto& p) {
             auto image = blank();
             image[0x101] ^= 1;
             image[0x201] ^= 1;
             kvtest::write_bytes(p, image);
         },
         PakCheckResult::Invalid, metadata},
        {"bank count 2",
         [](auto& p) {
             auto image = blank();
             // Only the first ID block is changed, and its checksum is not recomputed. The three
             // other ID blocks are still right, but unlike the second index table they do not
             // rescue the pak.
             image[0x3A] = 2;
             kvtest::write_bytes(p, image);
         },
         PakCheckResult::Invalid, metadata},
        {"32767 bytes", [](auto& p) { kvtest::write_bytes(p, std::vector<uint8_t>(32767)); }, PakCheckResult::Invalid,
         size},
        {"32769 bytes", [](auto& p) { kvtest::write_bytes(p, std::vector<uint8_t>(32769)); }, PakCheckResult::Invalid,
         size},
        {"folder", [](auto& p) { std::filesystem::create_directory(p); }, PakCheckResult::Invalid, size},
        {"fifo", [](auto& p) { ASSERT_TRUE(kvtest::make_fifo(p)); }, PakCheckResult::Invalid, size},
        {"link to blank",
         [](auto& p) {
             kvtest::write_bytes(p.string() + ".real", blank());
             std::filesystem::create_symlink(p.string() + ".real", p);
         },
         PakCheckResult::Valid, ""},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "fifo" && !kvtest::fifos_exist()) continue;  // a case that cannot arise here
        if (std::string(c.name).find("link") != std::string::npos && !kvtest::symbolic_links_exist()) continue;
        // A new folder each round, so that a file, folder or link left by one case is not in the
        // way of the next.
        kvtest::TempFolder folder;
        auto pak = folder / "controller.pak";
        c.make(pak);
        // Starts with text in it, so the valid and missing cases pass only if validation clears
        // the message.
        std::string message = "stale";
        EXPECT_EQ(validate_controller_pak(pak, message), c.result);
        EXPECT_EQ(message, c.message);
    }
}

// The pak on disk is valid throughout, so the planted error alone can make the result Invalid.
// Each fault has its own block, which puts the normal file system back before the next is planted.
TEST(ValidatePak, InspectionAndReadFailuresHaveTheirOwnMessages) {
    kvtest::TempFolder folder;
    auto pak = folder / "controller.pak";
    kvtest::write_bytes(pak, blank());
    std::string message;
    {
        FaultyFileSystem faulty;
        faulty.fail(Op::Status, platform::kErrorAccessDenied);
        platform::ScopedFileSystem scope(faulty);
        EXPECT_EQ(validate_controller_pak(pak, message), PakCheckResult::Invalid);
        EXPECT_EQ(message, "Controller Pak path could not be inspected.");
    }
    {
        FaultyFileSystem faulty;
        faulty.fail(Op::Read, platform::kErrorIo);
        platform::ScopedFileSystem scope(faulty);
        EXPECT_EQ(validate_controller_pak(pak, message), PakCheckResult::Invalid);
        EXPECT_EQ(message, "Existing Controller Pak could not be read completely.");
    }
}

// Fixes the clock tick at 4242 so that backup names can be foretold. The tick counts only while a
// ScopedFileSystem has the fake in force; cases that expect no backup can do without it.
class RecoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        faulty.tick_fixed = true;
        faulty.fixed_tick = 4242;
        pak = folder / "controller.pak";
    }
    // The pak's path, the process id, the tick and the attempt, as in
    // controller.pak.backup.PID.4242.0 for the first try. The attempt goes up when a name is
    // taken.
    std::string backup_name(int attempt) const {
        return pak.string() + ".backup." + std::to_string(platform::current_process_id()) + ".4242." + std::to_string(attempt);
    }
    kvtest::TempFolder folder;
    FaultyFileSystem faulty;
    std::filesystem::path pak;
};

TEST_F(RecoverTest, ADamagedPakIsBackedUpByteForByteBeforeTheBlankPakIsInstalled) {
    kvtest::write_bytes(pak, damaged());
    platform::ScopedFileSystem scope(faulty);
    std::filesystem::path backup;
    std::string message;
    ASSERT_TRUE(recover_pak_with_backup(pak, backup, message)) << message;
    EXPECT_EQ(backup.string(), backup_name(0));
    EXPECT_EQ(kvtest::read_bytes(backup), damaged());
    EXPECT_EQ(kvtest::read_bytes(pak), blank());
    EXPECT_EQ(kvtest::folder_names(folder.path()).size(), 2u);  // pak and backup, no temporary files
}

TEST_F(RecoverTest, AValidPakIsPreserved) {
    auto image = blank();
    // Lies outside the ID blocks and index tables, so the pak stays valid but no longer equals a
    // blank one, and a replacement would show.
    image[0x400] = 0x55;
    kvtest::write_bytes(pak, image);
    std::filesystem::path backup;
    std::string message;
    EXPECT_FALSE(recover_pak_with_backup(pak, backup, message));
    EXPECT_EQ(message, "A valid Controller Pak already exists; it was preserved.");
    EXPECT_TRUE(backup.empty());
    EXPECT_EQ(kvtest::read_bytes(pak), image);
}

TEST_F(RecoverTest, AMissingPakInAMissingFolderIsCreated) {
    // Neither parent folder exists, so recovery has to make both. With no old pak there is nothing
    // to back up and the backup path stays empty.
    auto nested = folder / "a" / "b" / "controller.pak";
    std::filesystem::path backup;
    std::string message;
    ASSERT_TRUE(recover_pak_with_backup(nested, backup, message)) << message;
    EXPECT_TRUE(backup.empty());
    EXPECT_EQ(kvtest::read_bytes(nested), blank());
}

TEST_F(RecoverTest, AfterThirtyTwoTakenBackupNamesNothingIsVerifiedOrReplaced) {
    KV_SKIP_WITHOUT_SYMBOLIC_LINKS();
    kvtest::write_bytes(pak, damaged());
    // Attempts 0 to 30 are taken here and 31 by the link below, which makes all 32. Were more
    // attempts allowed, the next name would be free and the recovery would succeed.
    for (int attempt = 0; attempt < 31; ++attempt) kvtest::write_text(backup_name(attempt), "someone else's");
    // The last taken name is a link to the pak itself: verifying against it
    // would succeed and the damaged pak would then be replaced with no backup.
    std::filesystem::create_symlink(pak, backup_name(31));
    // Without the fixed tick in force the recovery would pick other names, and none of the planted
    // ones would be in its way.
    platform::ScopedFileSystem scope(faulty);
    std::filesystem::path backup;
    std::string message;
    EXPECT_FALSE(recover_pak_with_backup(pak, backup, message));
    EXPECT_EQ(message, "Could not reserve a unique backup name for the existing Controller Pak.");
    EXPECT_TRUE(backup.empty());
    EXPECT_EQ(kvtest::read_bytes(pak), damaged());
}

// nth is how many calls of the operation succeed before the one that fails, counted from zero:
// Write with 0 hits the backup, and with 1 the blank pak written after it.
struct RecoverFault {
    const char* name;
    Op op;
    int error;
    int nth;
    std::string message;
};

TEST_F(RecoverTest, EveryFailureLeavesTheDamagedPakExactlyAsItWas) {
    const RecoverFault cases[] = {
        {"folder", Op::MakeFolders, kvtest::kPlantedReadOnly, 0, "Could not create the Controller Pak folder."},
        {"backup write", Op::Write, platform::kErrorNoSpace, 0,
         "Could not preserve invalid Controller Pak before recovery (" +
             platform::describe_system_error(platform::kErrorNoSpace) + ")."},
        {"backup create", Op::CreateNew, platform::kErrorIo, 0,
         "Could not preserve invalid Controller Pak before recovery (" +
             platform::describe_system_error(platform::kErrorIo) + ")."},
        // Reads: the check, the copy, then the two of the verification.
        {"verification", Op::Read, platform::kErrorIo, 2,
         "Backup verification failed; the existing Controller Pak was left in place."},
        {"blank write", Op::Write, platform::kErrorNoSpace, 1,
         "Temporary Controller Pak could not be written completely (" +
             platform::describe_system_error(platform::kErrorNoSpace) + ")."},
        {"install", Op::RenameReplace, kvtest::kPlantedBusy, 0,
         "Could not atomically install Controller Pak (" + platform::describe_system_error(kvtest::kPlantedBusy) +
             ")."},
    };
    for (const RecoverFault& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempFolder local;
        auto target = local / "controller.pak";
        kvtest::write_bytes(target, damaged());
        // A fake of its own for each case, so neither call counts nor planted errors carry over
        // from the one before.
        FaultyFileSystem faults;
        faults.fail(c.op, c.error, c.nth);
        platform::ScopedFileSystem scope(faults);
        std::filesystem::path backup;
        std::string message;
        EXPECT_FALSE(recover_pak_with_backup(target, backup, message));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(kvtest::read_bytes(target), damaged());
        // Only temporary files are ruled out. A backup may remain, as the later steps fail after
        // it has been made.
        for (const std::string& name : kvtest::folder_names(local.path())) {
            EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
        }
    }
}

TEST_F(RecoverTest, AMissingPakIsNeverInstalledOverAFileThatAppeared) {
    FaultyFileSystem faults;
    // Stands for a file that appears between the check, which found no pak, and the install.
    faults.fail(Op::RenameNoReplace, platform::kErrorExists);
    platform::ScopedFileSystem scope(faults);
    std::filesystem::path backup;
    std::string message;
    EXPECT_FALSE(recover_pak_with_backup(pak, backup, message));
    EXPECT_EQ(message, "Could not atomically install Controller Pak (" +
                           platform::describe_system_error(platform::kErrorExists) + ").");
    // The refused rename must not be followed by a replacing one, which would overwrite the file
    // that appeared.
    EXPECT_EQ(faults.calls(Op::RenameReplace), 0);
}

TEST_F(RecoverTest, ALinkedPakIsRecoveredWhereTheLinkPoints) {
    KV_SKIP_WITHOUT_SYMBOLIC_LINKS();
    std::filesystem::create_directory(folder / "real");
    // Kept in a folder other than the link's, so the backup's parent shows which of the two paths
    // was used.
    auto real = folder / "real" / "controller.pak";
    kvtest::write_bytes(real, damaged());
    std::filesystem::create_symlink(real, pak);
    std::filesystem::path backup;
    std::string message;
    ASSERT_TRUE(recover_pak_with_backup(pak, backup, message)) << message;
    // Renaming the new pak onto the link itself would have turned it into a regular file and left
    // the real pak damaged.
    EXPECT_TRUE(std::filesystem::is_symlink(pak));
    EXPECT_EQ(kvtest::read_bytes(real), blank());
    // Compared in canonical form because the backup path is built from the resolved target, and
    // the temporary folder may itself be reached through a link.
    EXPECT_EQ(backup.parent_path(), std::filesystem::canonical(folder / "real"));
    EXPECT_EQ(kvtest::read_bytes(backup), damaged());
}

}  // namespace
}  // namespace qova::kelvane
