// The save store: buffer sizes, reading with backup fallback, the saving
// thread's writes, switching files and the refusal of unsafe names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <system_error>

#include "child_process.h"
#include "game_test_support.h"
#include "planted_temporaries.h"
#include "platform/file_system.h"
#include "run_time_limit.h"
#include "runtime/game/backup_file.h"
#include "runtime/game/save_store.h"

using namespace kvtest;
using kvtest::FrozenClock;
using kvtest::Plant;

namespace {

std::vector<uint8_t> filled(std::size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

// Gives each test its own store over a scratch runtime folder, not yet started: a test first sets
// the save type and puts files in place, because start() reads both.
class SaveStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.folder = scratch.path();
        services.game_id = "kv_test_game";
        services.install();
    }
    void TearDown() override {
        // The saving thread runs until the services report an exit, so the flag must be set before
        // join(), which would otherwise wait forever. The services go last because the thread
        // still calls them while it finishes. Joining a store that never started is allowed.
        services.exiting = true;
        store.join();
        recomp::set_game_services({});
    }

    std::filesystem::path saves() const { return scratch.path() / "saves"; }
    std::filesystem::path default_file() const { return saves() / "kv_test_game.bin"; }

    // Returns once every write asked for so far is on disk (a switch to the
    // current file waits for them, then reloads the same contents).
    void settle() {
        // Takes the current path apart into the two names the switch expects: saves/m/n.bin
        // becomes "m" and "n", while a file directly in the saves folder has the empty sub-folder.
        // A failed assertion here ends only this helper, not the test that called it.
        const auto current = store.save_file_path();
        ASSERT_TRUE(store.change_save_file(current.parent_path() == saves() ? "" : current.parent_path().filename().string(),
                                           current.stem().string()));
    }

    // Changes the buffer and asks for a write, but does not wait for it; the file may be compared
    // only after settle(), a switch or a join.
    void write_pattern(uint8_t value) {
        store.modify_buffer([&](std::span<uint8_t> b) { std::fill(b.begin(), b.end(), value); });
        store.request_write();
    }

    ScratchFolder scratch;
    ServiceFake services;
    recomp::SaveStore store;  // destroyed before the services and the folder
};

// Types 4 and 5 share a size, and an unknown type gets 0, meaning no buffer, instead of an error.
TEST(SaveBufferSize, BySaveType) {
    const std::pair<uint32_t, std::size_t> cases[] = {{0, 0},      {1, 512},    {2, 2048},  {3, 32768},
                                                      {4, 131072}, {5, 131072}, {6, 0},     {0xFFFFFFFF, 0}};
    for (const auto& [type, size] : cases) EXPECT_EQ(recomp::save_buffer_size(type), size) << type;
}

// Even without a buffer the thread runs and the path is set, so switching files works the same for
// a game that saves nothing.
TEST_F(SaveStoreTest, SaveTypeZeroHasNoBufferWritesNothingAndStillMakesTheFolder) {
    store.start(nullptr);
    EXPECT_TRUE(store.thread_running());
    EXPECT_TRUE(std::filesystem::is_directory(saves()));
    EXPECT_EQ(store.save_file_path(), default_file());
    EXPECT_TRUE(store.buffer_copy().empty());
    settle();  // at least one full pass of the saving thread
    EXPECT_FALSE(std::filesystem::exists(default_file()));
}

TEST_F(SaveStoreTest, AShorterFileFillsOnlyItsLength) {
    services.save_type = 1;
    std::filesystem::create_directories(saves() / "m");
    write_file(default_file(), filled(100, 0xAB));
    write_file(saves() / "m" / "n.bin", filled(50, 0xCD));

    store.start(nullptr);
    auto buffer = store.buffer_copy();
    ASSERT_EQ(buffer.size(), 512u);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(buffer[i], i < 100 ? 0xAB : 0) << i;

    ASSERT_TRUE(store.change_save_file("m", "n"));
    EXPECT_EQ(store.save_file_path(), saves() / "m" / "n.bin");
    buffer = store.buffer_copy();
    // Loading a file does not clear the buffer first: bytes 0 to 49 come from the new file, 50 to
    // 99 remain from the old one, and the rest were zero all along. A missing file is different
    // and zeroes the whole buffer.
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(buffer[i], i < 50 ? 0xCD : i < 100 ? 0xAB : 0) << i;
}

TEST_F(SaveStoreTest, AMissingFileIsReadFromItsBackupAndMissingBothReadsZeros) {
    services.save_type = 1;
    std::filesystem::create_directories(saves());
    write_file(recomp::backup_path_of(default_file()), filled(512, 0x5A));
    store.start(nullptr);
    EXPECT_EQ(store.buffer_copy(), filled(512, 0x5A));

    // Neither the file nor a backup exists under this name, so the 0x5A bytes of the previous file
    // must give way to zeros.
    ASSERT_TRUE(store.change_save_file("other_mod", "fresh"));
    EXPECT_TRUE(std::filesystem::is_directory(saves() / "other_mod"));
    EXPECT_EQ(store.buffer_copy(), filled(512, 0));
}

TEST_F(SaveStoreTest, WriteRequestsReachTheFileAndTheSecondKeepsABackup) {
    services.save_type = 2;
    store.start(nullptr);
    write_pattern(0x11);
    // Without this wait both requests could be gathered into one write, and no version with 0x11
    // would reach the disk to become the backup.
    settle();
    EXPECT_EQ(read_file(default_file()), filled(2048, 0x11));
    write_pattern(0x22);
    settle();
    EXPECT_EQ(read_file(default_file()), filled(2048, 0x22));
    EXPECT_EQ(read_file(recomp::backup_path_of(default_file())), filled(2048, 0x11));
    EXPECT_EQ(temporaries_left(saves()), std::set<std::string>());
}

// The saving thread's writes with a link, a hard link and a FIFO at every
// temporary name it has used or may pick (in a child with an alarm: a write
// stuck in the FIFO fails the case instead of hanging).
TEST_F(SaveStoreTest, EntriesPlantedAtTemporaryNamesAreNeverFollowedOrOpened) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread after a fork of a threaded process";
#endif
    services.save_type = 1;
    std::filesystem::create_directories(saves());
    for (int rotation = 0; rotation < 3; ++rotation) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        const int status = run_in_child([&] {
            // Set before anything that can block, so that it also covers a write that hangs.
            kvtest::end_process_after(20);
            // The stopped clock must be in force before the names are planted and the store
            // starts, so that the test and the saving thread arrive at the same temporary names.
            FrozenClock clock;
            platform::ScopedFileSystem scoped(clock);
            // The planted links lead to this file; a write that followed one would change its
            // eight bytes.
            const auto victim = saves() / "victim";
            write_file(victim, filled(8, 0xEE));
            write_file(default_file(), filled(512, 0x11));
            const std::vector<Plant> plants = plant_at_temporary_names(default_file(), victim, rotation);
            recomp::SaveStore child_store;
            child_store.start(nullptr);
            child_store.modify_buffer([](std::span<uint8_t> b) { std::fill(b.begin(), b.end(), uint8_t{0x22}); });
            child_store.request_write();
            ASSERT_TRUE(child_store.change_save_file("", "kv_test_game"));  // returns once the write is done
            EXPECT_EQ(read_file(default_file()), filled(512, 0x22));
            EXPECT_EQ(read_file(recomp::backup_path_of(default_file())), filled(512, 0x11));
            {
                // The saving thread is still running and adds messages under this mutex.
                std::lock_guard lock(services.mutex);
                EXPECT_EQ(services.messages, std::vector<std::string>());
            }
            expect_plants_untouched(plants, victim, std::string(8, '\xEE'));
            EXPECT_EQ(temporaries_left(saves(), plants), std::set<std::string>());
            services.exiting = true;
            child_store.join();
        });
        // What happens in the child's memory is lost to the test, so the outcome comes back as a
        // status.
        EXPECT_EQ(status, 0);
        // The backup and the planted entries remain after a round and would be in the way of the
        // next one.
        std::filesystem::remove_all(saves());
        std::filesystem::create_directories(saves());
    }
}

// There is no settle() in between: the switch itself must finish the pending write before it
// changes the path and reloads the buffer, or the 0x33 bytes would be lost or end up in the new
// file.
TEST_F(SaveStoreTest, AWriteAskedForBeforeASwitchLandsInTheOldFile) {
    services.save_type = 1;
    store.start(nullptr);
    write_pattern(0x33);
    ASSERT_TRUE(store.change_save_file("m", "next"));
    EXPECT_EQ(read_file(default_file()), filled(512, 0x33));
    EXPECT_EQ(store.buffer_copy(), filled(512, 0));  // the new file does not exist yet
}

TEST_F(SaveStoreTest, AWriteAskedForJustBeforeTheQuitIsNotLost) {
    services.save_type = 1;
    store.start(nullptr);
    write_pattern(0x44);
    // The flag may be seen before the write has begun, so the thread has to look for a pending
    // request once more before it ends; join() returns after that.
    services.exiting = true;
    store.join();
    EXPECT_FALSE(store.thread_running());
    EXPECT_EQ(read_file(default_file()), filled(512, 0x44));
}

TEST_F(SaveStoreTest, ATemporaryFileThatCannotBeCreatedShowsTheMessageAndKeepsTheFile) {
    services.save_type = 1;
    std::filesystem::create_directories(saves());
    write_file(default_file(), filled(512, 0x77));
    FrozenClock clock;
    platform::ScopedFileSystem scoped(clock);
    // Folders are in the way at every name the saving thread may try.
    for (uint32_t attempt = 0; attempt < 32; ++attempt)
        std::filesystem::create_directory(platform::temporary_sibling_name(default_file(), attempt));

    // The message is shown on the saving thread; joining from there is refused.
    std::error_code join_error;
    // A thread that joins itself gets this exception, and it is caught here because one that left
    // the thread would end the program. The fake runs this before it records the message, so
    // join_error is set by the time wait_for_messages(1) returns.
    services.on_message = [&] {
        try {
            store.join();
        } catch (const std::system_error& e) {
            join_error = e.code();
        }
    };
    store.start(nullptr);
    write_pattern(0x78);
    const auto messages = services.wait_for_messages(1);
    EXPECT_EQ(messages[0], recomp::kSaveWriteFailedMessage);
    EXPECT_EQ(join_error, std::make_error_code(std::errc::resource_deadlock_would_occur));
    // The buffer holds 0x78 by now; the old contents survive because the new ones go to a
    // temporary file first.
    EXPECT_EQ(read_file(default_file()), filled(512, 0x77));
}

TEST_F(SaveStoreTest, SwitchingBeforeTheStartOrAfterTheQuitHappensAtOnce) {
    ASSERT_TRUE(store.change_save_file("early", "a"));  // no saving thread yet
    EXPECT_EQ(store.save_file_path(), saves() / "early" / "a.bin");

    store.start(nullptr);
    services.exiting = true;
    store.join();
    // With no thread left to carry out the switch, waiting for one would never end, so the
    // caller's thread does it.
    ASSERT_TRUE(store.change_save_file("late", "b"));  // the thread has ended
    EXPECT_EQ(store.save_file_path(), saves() / "late" / "b.bin");
    store.join();  // nothing left to join
}

TEST_F(SaveStoreTest, NamesThatCouldLeaveTheSavesFolderAreRefused) {
    services.save_type = 1;
    store.start(nullptr);
    const auto before = store.save_file_path();
    struct Case {
        std::string sub_folder;
        std::string name;
    };
    // Both kinds of slash are refused on each system, as is the colon of drives and streams, and
    // names made only of dots. The explicit lengths keep the zero byte inside the strings, which
    // would otherwise end there. An empty name is refused, whereas an empty sub-folder means the
    // saves folder itself.
    const Case refused[] = {
        {"", ""},          {"m", ""},        {"..", "n"},      {".", "n"},      {"m", ".."},
        {"m", "."},        {"m", "..."},     {"a/b", "n"},     {"m", "a/b"},    {"a\\b", "n"},
        {"m", "..\\n"},    {"/etc", "n"},    {"m", "/tmp/x"},  {"C:", "n"},     {"m", "C:x"},
        {"m", "n:stream"}, {std::string("m\0x", 3), "n"},   {"m", std::string("n\0", 2)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE("sub-folder [" + c.sub_folder + "] name [" + c.name + "]");
        std::string why;
        EXPECT_FALSE(store.change_save_file(c.sub_folder, c.name, &why));
        EXPECT_FALSE(why.empty());
        // A refusal must come before any change, so that later writes still go to the previous
        // file.
        EXPECT_EQ(store.save_file_path(), before);
    }
    // Dots and spaces within a longer name are harmless, even two dots in a row, because they form
    // no path step of their own.
    ASSERT_TRUE(store.change_save_file("mod.id-1", "save 2..b"));
    EXPECT_EQ(store.save_file_path(), saves() / "mod.id-1" / "save 2..b.bin");
    ASSERT_TRUE(store.change_save_file("", "plain"));
    EXPECT_EQ(store.save_file_path(), saves() / "plain.bin");
}

TEST_F(SaveStoreTest, WithoutACurrentGameNothingStarts) {
    // Copies the installed services and replaces one, so the folder and the rest still come from
    // the fake.
    recomp::GameServices s = recomp::game_services();
    s.current_game_id = [] { return std::optional<std::string>(); };
    recomp::set_game_services(std::move(s));
    // Having no game is a normal state and the call returns quietly, unlike a missing runtime
    // folder, which throws.
    store.start(nullptr);
    EXPECT_FALSE(store.thread_running());
    EXPECT_TRUE(store.save_file_path().empty());
}

TEST_F(SaveStoreTest, WithoutARuntimeFolderTheStartFails) {
    services.folder.clear();
    EXPECT_THROW(store.start(nullptr), std::runtime_error);
    // The start fails before a thread exists, so there is none for the join in TearDown to wait
    // for.
    EXPECT_FALSE(store.thread_running());
}

TEST_F(SaveStoreTest, ASavesFolderThatCannotBeCreatedThrowsAFileSystemError) {
    write_file(saves(), filled(1, 0));  // a file where the folder should be
    EXPECT_THROW(store.start(nullptr), std::filesystem::filesystem_error);
}

}  // namespace
