// Starting a program with input and waiting for it, the environment, and the
// file writes a fault handler makes, with real programs and real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/child_program.h"
#include "platform/environment.h"
#include "platform/signal_safe_files.h"
#include "read_file.h"
#include "scratch_folder.h"

namespace {

TEST(ChildProgram, GetsItsArgumentAndAllOfItsInputAndIsWaitedFor) {
    Scratch scratch("kv-process");
    const std::string script = (scratch / "copy.sh").string();
    const std::string out = (scratch / "out").string();
    std::ofstream(script) << "cat > '" << out << "'\n";
    // More than a pipe holds at once, so that the writer has to wait for the reader.
    std::string input(300 * 1024, 'k');
    input += "end";
    ASSERT_TRUE(platform::run_program_with_input("/bin/sh", script.c_str(), input.data(), input.size()));
    // Waited for: the whole copy is there as soon as the call returns.
    EXPECT_EQ(read_file(out), input);
}

TEST(ChildProgram, AProgramThatReadsNothingOrCannotRunDoesNotHarmTheCaller) {
    Scratch scratch("kv-process");
    const std::string script = (scratch / "quit.sh").string();
    std::ofstream(script) << "exit 0\n";
    const std::string input(300 * 1024, 'k');
    EXPECT_TRUE(platform::run_program_with_input("/bin/sh", script.c_str(), input.data(), input.size()));
    const std::string missing = (scratch / "no-such-program").string();
    EXPECT_TRUE(platform::run_program_with_input(missing.c_str(), "x", input.data(), input.size()));
}

TEST(Environment, AValueIsSeenHereAndByStartedPrograms) {
    Scratch scratch("kv-process");
    platform::set_environment_variable("KV_PLATFORM_TEST_VALUE", "first");
    platform::set_environment_variable("KV_PLATFORM_TEST_VALUE", "second value");
    EXPECT_STREQ(std::getenv("KV_PLATFORM_TEST_VALUE"), "second value");
    const std::string script = (scratch / "env.sh").string();
    const std::string out = (scratch / "out").string();
    std::ofstream(script) << "printf %s \"$KV_PLATFORM_TEST_VALUE\" > '" << out << "'\n";
    ASSERT_TRUE(platform::run_program_with_input("/bin/sh", script.c_str(), "", 0));
    EXPECT_EQ(read_file(out), "second value");
}

TEST(Environment, AValueIsReadAsItIsNowAndUnsetIsToldFromEmpty) {
    struct Case {
        const char* what;
        const char* value;  // null: not set
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"not set", nullptr, std::nullopt},
        {"set but empty", "", std::string()},
        {"a value", "a value: with = signs", std::string("a value: with = signs")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.value) platform::set_environment_variable("KV_PLATFORM_TEST_READ", c.value);
        else ::unsetenv("KV_PLATFORM_TEST_READ");
        EXPECT_EQ(platform::environment_variable("KV_PLATFORM_TEST_READ"), c.expected);
    }
    ::unsetenv("KV_PLATFORM_TEST_READ");
}

TEST(SignalSafeFiles, FoldersAreMadeAndAFileIsReplacedWhole) {
    Scratch scratch("kv-process");
    const std::string folder = (scratch / "a/b/c").string();
    ASSERT_TRUE(platform::make_folders_signal_safe(folder.c_str()));
    EXPECT_TRUE(platform::make_folders_signal_safe(folder.c_str()));  // already there
    const std::string file = folder + "/report.txt";
    ASSERT_TRUE(platform::write_file_signal_safe(file.c_str(), "a longer first text", 19));
    ASSERT_TRUE(platform::write_file_signal_safe(file.c_str(), "short", 5));
    EXPECT_EQ(read_file(file), "short");
    // A file in the way of a folder, and a folder in the way of a file.
    EXPECT_FALSE(platform::make_folders_signal_safe((file + "/below").c_str()));
    EXPECT_FALSE(platform::write_file_signal_safe(folder.c_str(), "x", 1));
    EXPECT_FALSE(platform::make_folders_signal_safe(""));
}

}  // namespace
