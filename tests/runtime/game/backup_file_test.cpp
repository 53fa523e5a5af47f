// Backup-safe files and the durable file operations under them.
#include <gtest/gtest.h>

#include <cerrno>

#include "cartridge_fixture.h"
#include "platform/file_system.h"
#include "runtime/game/backup_file.h"

using namespace kvtest;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

bool write_through_temp(const std::filesystem::path& p, std::string_view contents) {
    return recomp::write_temp_file(p, bytes_of(contents)) && recomp::commit_temp_file(p);
}

std::string read_all(const std::optional<std::vector<uint8_t>>& in) {
    return in ? std::string(in->begin(), in->end()) : std::string();
}

class BackupFileTest : public ::testing::Test {
protected:
    ScratchFolder scratch;
    std::filesystem::path p = scratch.path() / "save.bin";
};

TEST_F(BackupFileTest, SuffixesAreAppendedToTheWholeName) {
    EXPECT_EQ(recomp::temp_path_of(p), scratch.path() / "save.bin.temp");
    EXPECT_EQ(recomp::backup_path_of(p), scratch.path() / "save.bin.bak");
}

TEST_F(BackupFileTest, TheFirstCommitMakesNoBackup) {
    ASSERT_TRUE(write_through_temp(p, "first"));
    EXPECT_EQ(read_file(p), bytes_of("first"));
    EXPECT_FALSE(std::filesystem::exists(recomp::backup_path_of(p)));
    EXPECT_FALSE(std::filesystem::exists(recomp::temp_path_of(p)));
}

TEST_F(BackupFileTest, TheSecondCommitKeepsTheFirstContentsAsBackup) {
    ASSERT_TRUE(write_through_temp(p, "first"));
    ASSERT_TRUE(write_through_temp(p, "second, longer"));
    EXPECT_EQ(read_file(p), bytes_of("second, longer"));
    EXPECT_EQ(read_file(recomp::backup_path_of(p)), bytes_of("first"));
    EXPECT_FALSE(std::filesystem::exists(recomp::temp_path_of(p)));
}

TEST_F(BackupFileTest, AMissingFileIsReadFromItsBackup) {
    write_file(recomp::backup_path_of(p), bytes_of("from backup"));
    auto in = recomp::read_with_backup_fallback(p);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(read_all(in), "from backup");

    write_file(p, bytes_of("current"));
    EXPECT_EQ(read_all(recomp::read_with_backup_fallback(p)), "current");
    EXPECT_EQ(read_all(recomp::read_with_backup_fallback(p, 3)), "cur");

    EXPECT_EQ(read_all(recomp::read_backup(p)), "from backup");
}

TEST_F(BackupFileTest, NeitherFileGivesNothing) {
    EXPECT_FALSE(recomp::read_with_backup_fallback(p).has_value());
}

TEST_F(BackupFileTest, ATemporaryFileThatCannotBeCreatedLeavesTheFileAsItWas) {
    ASSERT_TRUE(write_through_temp(p, "kept"));
    std::filesystem::create_directory(recomp::temp_path_of(p));  // a folder is in the way
    EXPECT_FALSE(write_through_temp(p, "lost"));
    EXPECT_EQ(read_file(p), bytes_of("kept"));
}

TEST_F(BackupFileTest, ACommitWithoutATemporaryFileFailsAndLeavesTheFile) {
    ASSERT_TRUE(write_through_temp(p, "kept"));
    EXPECT_FALSE(recomp::commit_temp_file(p));
    EXPECT_EQ(read_file(p), bytes_of("kept"));
}

TEST_F(BackupFileTest, AFailedBackupCopyEndsTheCommitWithNothingChanged) {
    ASSERT_TRUE(write_through_temp(p, "old"));
    ASSERT_TRUE(write_through_temp(p, "current"));
    // The backup cannot be replaced while a non-empty folder holds its name.
    std::filesystem::remove(recomp::backup_path_of(p));
    std::filesystem::create_directories(recomp::backup_path_of(p) / "x");
    ASSERT_TRUE(recomp::write_temp_file(p, bytes_of("next")));
    EXPECT_FALSE(recomp::commit_temp_file(p));
    EXPECT_EQ(read_file(p), bytes_of("current"));
    EXPECT_EQ(read_file(recomp::temp_path_of(p)), bytes_of("next"));
}

// The disk fills up while the new backup is being copied: half of it is
// written, then every write fails.
class BackupDiskFull : public platform::FileSystem {
public:
    int create_new(const std::filesystem::path& path, platform::FileHandle& file) override {
        int result = platform::FileSystem::create_new(path, file);
        if (result == 0 && path == recomp::backup_temp_path_of(target)) staging_file = file;
        return result;
    }
    int write_all(platform::FileHandle file, const void* data, std::size_t size) override {
        if (file != staging_file) return platform::FileSystem::write_all(file, data, size);
        ++refused;
        platform::FileSystem::write_all(file, data, size / 2);
        return ENOSPC;
    }
    std::filesystem::path target;
    platform::FileHandle staging_file;
    int refused = 0;
};

TEST_F(BackupFileTest, AFullDiskDuringTheBackupCopyKeepsTheOldBackupWhole) {
    ASSERT_TRUE(write_through_temp(p, "first version"));
    ASSERT_TRUE(write_through_temp(p, "second version"));
    {
        BackupDiskFull full;
        full.target = p;
        platform::ScopedFileSystem scoped(full);
        EXPECT_FALSE(write_through_temp(p, "third version"));
        EXPECT_EQ(full.refused, 1);
    }
    EXPECT_EQ(read_file(p), bytes_of("second version"));
    EXPECT_EQ(read_file(recomp::backup_path_of(p)), bytes_of("first version"));
    EXPECT_FALSE(std::filesystem::exists(recomp::backup_temp_path_of(p)));
    // With room again the next commit goes through.
    ASSERT_TRUE(write_through_temp(p, "third version"));
    EXPECT_EQ(read_file(recomp::backup_path_of(p)), bytes_of("second version"));
}

TEST_F(BackupFileTest, ALeftoverBackupCopyIsReplacedAndALinkThereNeverFollowed) {
    ASSERT_TRUE(write_through_temp(p, "first"));
    const auto elsewhere = scratch.path() / "elsewhere";
    write_file(elsewhere, bytes_of("not ours"));
    for (bool as_link : {false, true}) {
        SCOPED_TRACE(as_link ? "link" : "torn copy");
        if (as_link) {
            std::filesystem::create_symlink(elsewhere, recomp::backup_temp_path_of(p));
        } else {
            write_file(recomp::backup_temp_path_of(p), bytes_of("fir"));  // a commit killed halfway
        }
        ASSERT_TRUE(write_through_temp(p, as_link ? "third" : "second"));
        EXPECT_EQ(read_file(recomp::backup_path_of(p)), bytes_of(as_link ? "second" : "first"));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(recomp::backup_temp_path_of(p))));
    }
    EXPECT_EQ(read_file(elsewhere), bytes_of("not ours"));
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
    EXPECT_FALSE(std::filesystem::exists(source));

    EXPECT_FALSE(platform::replace_file_durably(source, target, error));  // source gone
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read_file(target), bytes_of("new"));
}

TEST(FileOps, CopyReplacesTheDestinationAndKeepsTheSource) {
    ScratchFolder scratch;
    const auto from = scratch.path() / "from";
    const auto to = scratch.path() / "to";
    std::vector<uint8_t> big(200'000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    write_file(from, big);
    write_file(to, bytes_of("something longer than nothing"));
    std::string error;
    ASSERT_TRUE(platform::copy_file_durably(from, to, error)) << error;
    EXPECT_TRUE(read_file(to) == big);
    EXPECT_TRUE(read_file(from) == big);
    EXPECT_FALSE(platform::copy_file_durably(scratch.path() / "missing", to, error));
    EXPECT_TRUE(platform::sync_directory(scratch.path(), error)) << error;
    EXPECT_FALSE(platform::sync_file(scratch.path() / "missing", error));
}

}  // namespace
