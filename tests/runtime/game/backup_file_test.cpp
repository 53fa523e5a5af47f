// Backup-safe files and the durable file operations under them.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "cartridge_fixture.h"
#include "child_process.h"
#include "fifo.h"
#include "symbolic_links.h"
#include "planted_temporaries.h"
#include "platform/file_system.h"
#include "run_time_limit.h"
#include "runtime/game/backup_file.h"

using namespace kvtest;
using kvtest::FrozenClock;

namespace {

// Exercises the backup-safe writer and the platform's durable file calls on files in a scratch
// folder. Most cases save through write_through_temp, then compare the file, its backup sibling
// and the temporary siblings left behind with what the save should have produced. Failures are
// staged by putting folders, links or FIFOs in the way, or by a ScopedFileSystem that swaps in
// another FileSystem until the end of its scope. Cases that could block run in a child with a time
// limit; it works in the parent's folder, so the parent empties that folder before the next round.
std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Any current file becomes the backup.
const recomp::BackupSafeFormat kAnyContents;

// The error text is dropped here, so a test that checks the message calls write_backup_safe_file
// itself.
bool write_through_temp(const std::filesystem::path& p, std::string_view contents,
                        const recomp::BackupSafeFormat& format = kAnyContents) {
    std::string error;
    return recomp::write_backup_safe_file(p, bytes_of(contents), format, error);
}

// No result and an empty file both come out as an empty string; a test that must tell them apart
// asks has_value() first.
std::string read_all(const std::optional<std::vector<uint8_t>>& in) {
    return in ? std::string(in->begin(), in->end()) : std::string();
}

// A path that cannot be opened also reads as an empty string, because read_file then finds no
// bytes.
std::string text_of(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

class BackupFileTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // Members are initialised in the order they are declared, so scratch has to stay above p,
    // which is built from its path.
    std::filesystem::path p = scratch.path() / "save.bin";
};

TEST_F(BackupFileTest, TheBackupSuffixIsAppendedAndTheTemporaryIsAUniqueSibling) {
    // The suffix goes after the whole name: save.bin gives save.bin.bak, not save.bak.
    EXPECT_EQ(recomp::backup_path_of(p), scratch.path() / "save.bin.bak");
    std::filesystem::path temporary;
    std::string error;
    ASSERT_TRUE(recomp::write_temp_file(p, bytes_of("next"), temporary, error)) << error;
    EXPECT_EQ(temporary.parent_path(), scratch.path());
    // The owner read back out of the temporary's name must be this very process.
    EXPECT_EQ(platform::temporary_sibling_owner(temporary.filename().string(), "save.bin"),
              platform::file_system().process_id());
    EXPECT_EQ(read_file(temporary), bytes_of("next"));
}

TEST_F(BackupFileTest, TheFirstCommitMakesNoBackup) {
    ASSERT_TRUE(write_through_temp(p, "first"));
    EXPECT_EQ(read_file(p), bytes_of("first"));
    // There was no earlier file to keep, so a first save must not invent a backup.
    EXPECT_FALSE(std::filesystem::exists(recomp::backup_path_of(p)));
    EXPECT_EQ(temporaries_left(scratch.path()), std::set<std::string>());
}

TEST_F(BackupFileTest, TheSecondCommitKeepsTheFirstContentsAsBackup) {
    ASSERT_TRUE(write_through_temp(p, "first"));
    ASSERT_TRUE(write_through_temp(p, "second, longer"));
    EXPECT_EQ(read_file(p), bytes_of("second, longer"));
    EXPECT_EQ(read_file(recomp::backup_path_of(p)), bytes_of("first"));
    EXPECT_EQ(temporaries_left(scratch.path()), std::set<std::string>());
}

TEST_F(BackupFileTest, AMissingFileIsReadFromItsBackup) {
    // Only the backup exists at this point, so the read below can succeed only through the
    // fallback.
    write_file(recomp::backup_path_of(p), bytes_of("from backup"));
    auto in = recomp::read_with_backup_fallback(p);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(read_all(in), "from backup");

    write_file(p, bytes_of("current"));
    EXPECT_EQ(read_all(recomp::read_with_backup_fallback(p)), "current");
    // The second argument caps how many bytes come back: 3 of "current" leaves "cur".
    EXPECT_EQ(read_all(recomp::read_with_backup_fallback(p, 3)), "cur");

    // With both files present, read_backup must still go to the backup and not to the current
    // file.
    EXPECT_EQ(read_all(recomp::read_backup(p)), "from backup");
}

TEST_F(BackupFileTest, NeitherFileGivesNothing) {
    EXPECT_FALSE(recomp::read_with_backup_fallback(p).has_value());
}

TEST_F(BackupFileTest, ATemporaryFileThatCannotBeCreatedLeavesTheFileAsItWas) {
    ASSERT_TRUE(write_through_temp(p, "kept"));
    // The clock is held still so that the names computed in the loop below are the ones the writer
    // will try. It is declared before the scope that refers to it and so outlives it.
    FrozenClock clock;
    platform::ScopedFileSystem scoped(clock);
    // Folders are in the way at every name the writer may try.
    for (uint32_t attempt = 0; attempt < 32; ++attempt)
        std::filesystem::create_directory(platform::temporary_sibling_name(p, attempt));
    std::string error;
    EXPECT_FALSE(recomp::write_backup_safe_file(p, bytes_of("lost"), kAnyContents, error));
    // The message has to name both the failed step and the file being saved.
    EXPECT_NE(error.find("create a temporary file beside " + p.string()), std::string::npos) << error;
    EXPECT_EQ(read_file(p), bytes_of("kept"));
}

TEST_F(BackupFileTest, ACommitWithoutATemporaryFileFailsAndLeavesTheFile) {
    ASSERT_TRUE(write_through_temp(p, "kept"));
    std::string error;
    // The name has the shape of a temporary, but no such file was written, so there is nothing to
    // move into place.
    EXPECT_FALSE(recomp::commit_temp_file(p, scratch.path() / "save.bin.tmp.1.1.0", kAnyContents, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(p), bytes_of("kept"));
}

TEST_F(BackupFileTest, AFailedBackupCopyEndsTheCommitWithNothingChanged) {
    ASSERT_TRUE(write_through_temp(p, "old"));
    ASSERT_TRUE(write_through_temp(p, "current"));
    // The backup cannot be replaced while a non-empty folder holds its name.
    std::filesystem::remove(recomp::backup_path_of(p));
    std::filesystem::create_directories(recomp::backup_path_of(p) / "x");
    std::filesystem::path temporary;
    std::string error;
    ASSERT_TRUE(recomp::write_temp_file(p, bytes_of("next"), temporary, error)) << error;
    // A failed commit leaves the temporary in place with its contents, so cleaning up is up to the
    // caller of the two-step form.
    EXPECT_FALSE(recomp::commit_temp_file(p, temporary, kAnyContents, error));
    EXPECT_EQ(read_file(p), bytes_of("current"));
    EXPECT_EQ(read_file(temporary), bytes_of("next"));
    // The one-call writer takes its temporary file away again.
    EXPECT_FALSE(write_through_temp(p, "later"));
    EXPECT_EQ(read_file(p), bytes_of("current"));
    // The one name left is from the explicit write_temp_file above; the one-call writer added
    // none.
    EXPECT_EQ(temporaries_left(scratch.path()), std::set<std::string>{temporary.filename().string()});
}

// The disk fills up while the new backup is being copied: half of it is
// written, then every write fails.
class BackupDiskFull : public platform::FileSystem {
public:
    // The file is created for real first, so there is a handle to remember. The owner check uses
    // the backup's name, not the target's: a temporary of save.bin.bak is picked out, while one of
    // save.bin passes as usual.
    int create_new(const std::filesystem::path& path, platform::FileHandle& file) override {
        int result = platform::FileSystem::create_new(path, file);
        const std::string backup_name = recomp::backup_path_of(target).filename().string();
        if (result == 0 && platform::temporary_sibling_owner(path.filename().string(), backup_name))
            staging_file = file;
        return result;
    }
    // Handles other than the remembered one write normally. For that one, half the data really
    // reaches the disk before ENOSPC is returned, so a 14-byte write leaves 7 bytes behind and the
    // caller has a partial file to deal with.
    int write_all(platform::FileHandle file, const void* data, std::size_t size) override {
        if (file != staging_file) return platform::FileSystem::write_all(file, data, size);
        ++refused;
        platform::FileSystem::write_all(file, data, size / 2);
        return ENOSPC;
    }
    // Must be set before the first save, since create_new derives the backup's name from it.
    std::filesystem::path target;
    platform::FileHandle staging_file;
    int refused = 0;
};

TEST_F(BackupFileTest, AFullDiskDuringTheBackupCopyKeepsTheOldBackupWhole) {
    ASSERT_TRUE(write_through_temp(p, "first version"));
    ASSERT_TRUE(write_through_temp(p, "second version"));
    {
        // The inner block limits the full disk to one save. The object is declared before the
        // scope that installs it, so it is still alive when that scope ends.
        BackupDiskFull full;
        full.target = p;
        platform::ScopedFileSystem scoped(full);
        EXPECT_FALSE(write_through_temp(p, "third version"));
        // One refusal means the copy gave up at the first error and did not try to write on.
        EXPECT_EQ(full.refused, 1);
    }
    EXPECT_EQ(read_file(p), bytes_of("second version"));
    // A copy made straight onto the backup's name would have left half of "second version" here
    // and lost "first version".
    EXPECT_EQ(read_file(recomp::backup_path_of(p)), bytes_of("first version"));
    EXPECT_EQ(temporaries_left(scratch.path()), std::set<std::string>());
    // With room again the next commit goes through.
    ASSERT_TRUE(write_through_temp(p, "third version"));
    EXPECT_EQ(read_file(recomp::backup_path_of(p)), bytes_of("second version"));
}

// A link, a hard link or a FIFO planted at any name the writer has used or
// may pick: the writer never follows, opens or blocks on it, and the file is
// saved. Each case runs in a child that an alarm ends, so a writer stuck in a
// FIFO fails the case instead of hanging the test.
TEST_F(BackupFileTest, EntriesPlantedAtTemporaryNamesAreNeverFollowedOrOpened) {
    for (int rotation = 0; rotation < 3; ++rotation) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        // The checks inside run in the child, and a failed ASSERT only leaves the lambda, so the
        // parent judges the case by the exit status.
        const int status = run_in_child([&] {
            kvtest::end_process_after(20);
            FrozenClock clock;
            platform::ScopedFileSystem scoped(clock);
            const auto victim = scratch.path() / "victim";
            write_file(victim, bytes_of("not ours"));
            // Saved before anything is planted, so the second save has a current file to turn into
            // a backup and needs temporaries for both steps.
            ASSERT_TRUE(write_through_temp(p, "first"));
            const std::vector<Plant> plants = plant_at_temporary_names(p, victim, rotation);
            ASSERT_TRUE(write_through_temp(p, "second"));
            EXPECT_EQ(read_file(p), bytes_of("second"));
            EXPECT_EQ(read_file(recomp::backup_path_of(p)), bytes_of("first"));
            // Writing through a planted symbolic or hard link would show up as changed text in the
            // victim.
            expect_plants_untouched(plants, victim, "not ours");
            // The plants are handed over so that they do not count as temporaries the writer
            // forgot.
            EXPECT_EQ(temporaries_left(scratch.path(), plants), std::set<std::string>());
        });
        EXPECT_EQ(status, 0);
        std::filesystem::remove_all(scratch.path());
        // remove_all takes the scratch folder itself away too, so it is made again for the next
        // rotation.
        std::filesystem::create_directories(scratch.path());
    }
}

// The current file becomes the backup only when it is a complete file of its
// kind; anything that is not a regular file is never replaced. Each case in a
// child with an alarm (a FIFO must not be opened).
TEST_F(BackupFileTest, OnlyAValidCurrentFileReplacesTheBackup) {
    recomp::BackupSafeFormat format;
    // "a valid but long file." has 22 bytes and ends in a full stop, so only this bound keeps it
    // from becoming the backup. "current." has 8 and passes both tests; "curr" fits but lacks the
    // full stop.
    format.max_bytes = 16;
    // The empty check has to come first, because back() on an empty span is undefined.
    format.valid = [](std::span<const uint8_t> bytes) { return !bytes.empty() && bytes.back() == '.'; };
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, which is why the path
        // comes in as an argument.
        void (*make_current)(const std::filesystem::path&);
        bool saved;    // the new file replaced the current one
        bool refused;  // the error says it is not a regular file
    };
    // The table separates two outcomes. A torn or overlong regular file may be overwritten but
    // must not become the backup, while an entry that is not a regular file stops the save
    // altogether.
    const Case cases[] = {
        {"a valid file", [](const std::filesystem::path& at) { write_file(at, bytes_of("current.")); }, true, false},
        {"a torn file", [](const std::filesystem::path& at) { write_file(at, bytes_of("curr")); }, true, false},
        {"a file over the bound",
         [](const std::filesystem::path& at) { write_file(at, bytes_of("a valid but long file.")); }, true, false},
        {"a FIFO", [](const std::filesystem::path& at) { ASSERT_TRUE(kvtest::make_fifo(at)); }, false, true},
        {"a link to a device",
         [](const std::filesystem::path& at) { std::filesystem::create_symlink("/dev/zero", at); }, false, true},
        {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }, false, true},
    };
    for (const Case& c : cases) {
        // Where the system has no FIFOs, no writer can meet one.
        if (!kvtest::fifos_exist() && std::string(c.name) == "a FIFO") continue;
        // Nor one at a link, where the test cannot plant it.
        if (!kvtest::symbolic_links_exist() && std::string(c.name) == "a link to a device") continue;
        SCOPED_TRACE(c.name);
        const int status = run_in_child([&] {
            kvtest::end_process_after(20);
            // A known backup is in place before each save, so a wrong replacement shows in its
            // text.
            write_file(recomp::backup_path_of(p), bytes_of("good backup."));
            c.make_current(p);
            // symlink_status looks at the entry itself, so the link to /dev/zero counts as a link
            // and not as the device behind it.
            const auto kind_before = std::filesystem::symlink_status(p).type();
            std::string error;
            EXPECT_EQ(recomp::write_backup_safe_file(p, bytes_of("new."), format, error), c.saved) << error;
            // Checked both ways: the phrase must appear for refused entries and be absent for the
            // others.
            EXPECT_EQ(error.find("not a regular file") != std::string::npos, c.refused) << error;
            const bool valid_current = std::string(c.name) == "a valid file";
            // Just the valid file moves into the backup; in the other cases the earlier backup
            // must survive, even when the save itself succeeds.
            EXPECT_EQ(text_of(recomp::backup_path_of(p)), valid_current ? "current." : "good backup.");
            if (c.saved) {
                EXPECT_EQ(text_of(p), "new.");
            } else {
                EXPECT_EQ(std::filesystem::symlink_status(p).type(), kind_before);
            }
            EXPECT_EQ(temporaries_left(scratch.path()), std::set<std::string>());
        });
        EXPECT_EQ(status, 0);
        std::filesystem::remove_all(scratch.path());
        std::filesystem::create_directories(scratch.path());
    }
}

TEST(FileOps, ReplaceMovesTheSourceOverTheTarget) {
    ScratchFolder scratch;
    const auto source = scratch.path() / "a.new";
    const auto target = scratch.path() / "a";
    write_file(target, bytes_of("old"));
    write_file(source, bytes_of("new"));
    std::string error;
    ASSERT_TRUE(platform::replace_file_durably(source, target, error)) << error;
    EXPECT_EQ(read_file(target), bytes_of("new"));
    // The source name must be gone, which tells a move from a copy.
    EXPECT_FALSE(std::filesystem::exists(source));

    EXPECT_FALSE(platform::replace_file_durably(source, target, error));  // source gone
    EXPECT_FALSE(error.empty());
    // A replacement that fails for want of a source must not cost the target its contents.
    EXPECT_EQ(read_file(target), bytes_of("new"));
}

TEST(FileOps, CopyReplacesTheDestinationAndKeepsTheSource) {
    ScratchFolder scratch;
    const auto from = scratch.path() / "from";
    const auto to = scratch.path() / "to";
    std::vector<uint8_t> big(200'000);
    // Multiplying by 7 and keeping the low byte runs through all 256 values before repeating: 0,
    // 7, 14 and so on, with index 37 wrapping to 3.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    write_file(from, big);
    // The destination already holds other text, so the copy has to replace it and not merely
    // create it.
    write_file(to, bytes_of("something longer than nothing"));
    std::string error;
    ASSERT_TRUE(platform::copy_file_durably(from, to, error)) << error;
    EXPECT_TRUE(read_file(to) == big);
    EXPECT_TRUE(read_file(from) == big);
    EXPECT_FALSE(platform::copy_file_durably(scratch.path() / "missing", to, error));
    EXPECT_TRUE(platform::sync_directory(scratch.path(), error)) << error;
    // Syncing a file that does not exist has to be reported as a failure.
    EXPECT_FALSE(platform::sync_file(scratch.path() / "missing", error));
}

}  // namespace
