// The single-instance lock between real processes: a second process is
// refused while the first holds it, a child forked from the holder never
// holds it, and there is no lock without a folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "child_process.h"
#include "environment_values.h"
#include "linux/quiet_fork.h"
#include "platform/instance_lock.h"

namespace {
namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("kv-lock-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    // What another process gets when it asks for the lock now.
    platform::InstanceLockResult other_process_asks() {
        const int status = run_in_child([&] {
            std::string error;
            _exit(static_cast<int>(platform::acquire_instance_lock(folder, "Kelvane", error)));
        });
        return static_cast<platform::InstanceLockResult>(status);
    }

    fs::path folder;
};

TEST_F(InstanceLockTest, ASecondProcessIsRefusedUntilTheHolderLetsGo) {
    std::string error;
    ASSERT_EQ(platform::acquire_instance_lock(folder, "Kelvane", error), platform::InstanceLockResult::Acquired)
        << error;
    EXPECT_TRUE(fs::exists(folder / "Kelvane.lock"));
    EXPECT_EQ(other_process_asks(), platform::InstanceLockResult::AlreadyHeld);
    platform::release_instance_lock();
    EXPECT_EQ(other_process_asks(), platform::InstanceLockResult::Acquired);
}

TEST_F(InstanceLockTest, AChildOfTheHolderNeverHoldsIt) {
    std::string error;
    ASSERT_EQ(platform::acquire_instance_lock(folder, "Kelvane", error), platform::InstanceLockResult::Acquired)
        << error;
    // A helper process forked from the holder (as a library's message box
    // is) keeps the descriptor but not the lock: once the holder lets go, or
    // is gone, the next start gets it while the helper still runs.
    const pid_t helper = kvtest::quiet_fork();
    if (helper == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(helper, 0);
    platform::release_instance_lock();
    EXPECT_EQ(other_process_asks(), platform::InstanceLockResult::Acquired);
    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
}

TEST_F(InstanceLockTest, WithoutAFolderThereIsNoLockAndNothingIsWritten) {
    const fs::path here = fs::current_path();
    fs::create_directories(folder);
    fs::current_path(folder);
    std::string error;
    EXPECT_EQ(platform::acquire_instance_lock({}, "Kelvane", error), platform::InstanceLockResult::Failed);
    EXPECT_NE(error, "");
    fs::current_path(here);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(InstanceLockTest, TheFolderIsTheRuntimeFolderOrTheCallersOwn) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = saved ? saved : "";
    kvtest::set_environment_value("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(platform::instance_lock_folder("/profile"), "/run/user/1000");
    kvtest::set_environment_value("XDG_RUNTIME_DIR", "relative/runtime");
    EXPECT_EQ(platform::instance_lock_folder("/profile"), "/profile");
    kvtest::unset_environment_value("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::instance_lock_folder("/profile"), "/profile");
    EXPECT_EQ(platform::instance_lock_folder({}), fs::path());
    if (saved) kvtest::set_environment_value("XDG_RUNTIME_DIR", kept);
}

}  // namespace
