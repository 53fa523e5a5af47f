// Starting a program with input and waiting for it, the environment, and the
// file writes a fault handler makes, with real programs and real files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "environment_values.h"
#include "platform/child_program.h"
#include "platform/environment.h"
#include "platform/signal_safe_files.h"
#include "read_file.h"
#include "scratch_folder.h"

namespace {

TEST(ChildProgram, GetsItsArgumentAndAllOfItsInputAndIsWaitedFor) {
    kvtest::ScratchFolder scratch("kv-process");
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
    kvtest::ScratchFolder scratch("kv-process");
    const std::string script = (scratch / "quit.sh").string();
    std::ofstream(script) << "exit 0\n";
    const std::string input(300 * 1024, 'k');
    EXPECT_TRUE(platform::run_program_with_input("/bin/sh", script.c_str(), input.data(), input.size()));
    const std::string missing = (scratch / "no-such-program").string();
    EXPECT_TRUE(platform::run_program_with_input(missing.c_str(), "x", input.data(), input.size()));
}

// A started program gets its arguments and input; how it ended is told, the
// same again on a second wait.
TEST(ChildProgram, AStartedProgramGetsItsArgumentsAndInputAndItsEndIsTold) {
    kvtest::ScratchFolder scratch("kv-process");
    const std::string out = (scratch / "out").string();
    struct Case {
        std::string script;
        std::string input;
        bool exited;
        int status;
    } cases[] = {
        {"printf '%s|%s|' \"$1\" \"$2\" > \"$3\"; cat >> \"$3\"", std::string(300 * 1024, 'k') + "end", true, 0},
        {"printf '%s|%s|' \"$1\" \"$2\" > \"$3\"; exit 3", "", true, 3},
        {"printf '%s|%s|' \"$1\" \"$2\" > \"$3\"; kill -KILL $$", "unread", false, 0},
    };
    for (const Case& c : cases) {
        platform::ChildProgramOptions options;
        options.input = c.input;
        auto program = platform::start_child_program("/bin/sh", {"-c", c.script, "sh", "one arg", "", out}, options);
        ASSERT_TRUE(program) << c.script;
        const platform::ChildProgramEnd end = program->wait();
        EXPECT_EQ(end.exited, c.exited) << c.script;
        EXPECT_EQ(end.status, c.status) << c.script;
        EXPECT_EQ(end.ended, !c.exited) << c.script;
        EXPECT_EQ(read_file(out), "one arg||" + (c.status == 0 && c.exited ? c.input : std::string())) << c.script;
        EXPECT_EQ(program->wait().status, c.status);
        EXPECT_FALSE(program->end()) << "an ended program was ended again";
    }
    auto missing = platform::start_child_program((scratch / "no-such-program").string(), {});
    ASSERT_TRUE(missing);
    const platform::ChildProgramEnd end = missing->wait();
    EXPECT_TRUE(end.exited);
    EXPECT_NE(end.status, 0);
}

TEST(ChildProgram, ARunningProgramIsEndedAndAWaitingThreadSeesIt) {
    auto program = platform::start_child_program("/bin/sh", {"-c", "while :; do sleep 1; done"});
    ASSERT_TRUE(program);
    platform::ChildProgramEnd end;
    std::thread waiter([&] { end = program->wait(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(program->end());
    waiter.join();
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.exited);
    EXPECT_FALSE(program->end());
}

// The starter stops waiting when the program releases it, while the program
// goes on; a program that never releases it holds it until it ends.
TEST(ChildProgram, AProgramReleasesItsStarterBeforeItEnds) {
    kvtest::ScratchFolder scratch("kv-process");
    const std::string released = (scratch / "released").string();
    const std::string ended = (scratch / "ended").string();
    // The shell's stand-in for release_starter(): it closes the channel named
    // in its environment, then goes on for a while.
    const std::string script = "touch '" + released + "'; eval \"exec $KV_STARTER_RELEASE_CHANNEL>&-\"; sleep 1; touch '" +
                               ended + "'";
    platform::ChildProgramOptions options;
    options.can_release_starter = true;
    options.outlives_starter = true;
    auto program = platform::start_child_program("/bin/bash", {"-c", script}, options);
    ASSERT_TRUE(program);
    program->wait_for_release();
    EXPECT_TRUE(std::filesystem::exists(released));
    EXPECT_FALSE(std::filesystem::exists(ended)) << "the starter waited for the end";
    EXPECT_TRUE(program->wait().exited);
    EXPECT_TRUE(std::filesystem::exists(ended));

    options.can_release_starter = false;
    std::filesystem::remove(ended);
    auto holder = platform::start_child_program("/bin/sh", {"-c", "sleep 0.2; touch '" + ended + "'"}, options);
    ASSERT_TRUE(holder);
    holder->wait_for_release();
    EXPECT_TRUE(std::filesystem::exists(ended));
}

TEST(Environment, AValueIsSeenHereAndByStartedPrograms) {
    kvtest::ScratchFolder scratch("kv-process");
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
        else kvtest::unset_environment_value("KV_PLATFORM_TEST_READ");
        EXPECT_EQ(platform::environment_variable("KV_PLATFORM_TEST_READ"), c.expected);
    }
    kvtest::unset_environment_value("KV_PLATFORM_TEST_READ");
}

TEST(SignalSafeFiles, FoldersAreMadeAndAFileIsReplacedWhole) {
    kvtest::ScratchFolder scratch("kv-process");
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
