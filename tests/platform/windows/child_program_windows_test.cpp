// Starting, waiting for and ending programs on Windows, children that end
// with their parent and the process list, with real processes of the helper
// program.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/child_processes.h"
#include "platform/child_program.h"
#include "platform/process_identity.h"
#include "platform/process_list.h"
#include "windows_test_support.h"

namespace {

using kvwin::helper_path;
using kvwin::read_file;

// Runs the helper executable as a real child process and compares what it did with what was asked.
// The first argument picks the helper's mode; the result comes back as an exit status, as a file
// in a scratch folder, or as the plain fact that the process is still running. A file or status is
// read after wait() or wait_for_release() has returned, because the child works at its own pace. A
// child in "sleep" mode doesn't finish by itself, so the test that starts one also has it ended.
// The process list is checked once against the live system and once against a made-up folder tree.
std::string joined(const std::vector<std::string>& arguments) {
    std::string out;
    // The NUL after each argument keeps the boundaries visible: {"plain", "two words", ""} becomes
    // "plain\0two words\0\0", so a lost empty argument shows up as a missing NUL. The helper's
    // "args" mode writes the same form.
    for (const auto& a : arguments) out += a + '\0';
    return out;
}

// Each argument arrives as it was given, whatever the quoting rules make of
// spaces, quotes and backslashes; the input arrives whole.
TEST(WindowsChildProgram, ArgumentsArriveExactlyAndTheInputWhole) {
    kvwin::Scratch scratch;
    const std::string out = (scratch / "out").string();
    const std::vector<std::vector<std::string>> cases = {
        {"plain", "two words", ""},
        {"a\"quote", "\"", "ends\\", "ends\\\\", "a\\\"b", "tab\there", "new\nline"},
        {"C:\\Program Files\\x\\", "\\\\server\\share", "trailing space "},
        {},
    };
    // 307203 bytes, several times the helper's 64 KiB read buffer, so the input takes more than
    // one read; the "end" at the tail shows a cut that a run of equal letters would hide.
    const std::string input = std::string(300 * 1024, 'k') + "end";
    for (const auto& arguments : cases) {
        // The mode and the output file come first; the helper writes back only what follows them.
        std::vector<std::string> all = {"args", out};
        all.insert(all.end(), arguments.begin(), arguments.end());
        platform::ChildProgramOptions options;
        options.input = input;
        auto program = platform::start_child_program(helper_path(), all, options);
        ASSERT_TRUE(program);
        const platform::ChildProgramEnd end = program->wait();
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(read_file(out), joined(arguments) + input);
    }
}

TEST(WindowsChildProgram, ItsEndIsToldAndAMissingProgramEndsAtOnce) {
    for (int status : {0, 3, 255}) {
        auto program = platform::start_child_program(helper_path(), {"exit", std::to_string(status)});
        ASSERT_TRUE(program);
        const platform::ChildProgramEnd end = program->wait();
        EXPECT_TRUE(end.exited) << status;
        EXPECT_FALSE(end.ended) << status;
        EXPECT_EQ(end.status, status);
        // The result is kept: a second wait() returns the same status although the process is
        // gone.
        EXPECT_EQ(program->wait().status, status);
        EXPECT_FALSE(program->end()) << "an ended program was ended again";
    }
    kvwin::Scratch scratch;
    auto missing = platform::start_child_program((scratch / "no-such-program.exe").string(), {});
    // Starting succeeds even though there is no such file. The failure comes out of wait(), as an
    // exit with a status other than 0, so callers need to look there too.
    ASSERT_TRUE(missing);
    const platform::ChildProgramEnd end = missing->wait();
    EXPECT_TRUE(end.exited);
    EXPECT_NE(end.status, 0);
}

TEST(WindowsChildProgram, ARunningProgramIsEndedAndAWaitingThreadSeesIt) {
    auto program = platform::start_child_program(helper_path(), {"sleep"});
    ASSERT_TRUE(program);
    // Written by the waiting thread and read here only after join(), which orders the two accesses
    // without a lock.
    platform::ChildProgramEnd end;
    std::thread waiter([&] { end = program->wait(); });
    // Makes it likely that the waiter is already blocked in wait() when end() is called from this
    // thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(program->end());
    waiter.join();
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.exited);
    EXPECT_FALSE(program->end());
}

TEST(WindowsChildProgram, AProgramReleasesItsStarterBeforeItEnds) {
    kvwin::Scratch scratch;
    const auto released = scratch / "released";
    const auto ended = scratch / "ended";
    platform::ChildProgramOptions options;
    options.can_release_starter = true;
    options.outlives_starter = true;
    auto program = platform::start_child_program(helper_path(), {"release", released.string(), ended.string()}, options);
    ASSERT_TRUE(program);
    // Returns once the helper calls release_starter(), after it has written the first file. The
    // helper then sleeps for a second before writing the second one, and the check that this file
    // is absent has to fall within that second.
    program->wait_for_release();
    EXPECT_TRUE(std::filesystem::exists(released));
    EXPECT_FALSE(std::filesystem::exists(ended)) << "the starter waited for the end";
    EXPECT_TRUE(program->wait().exited);
    EXPECT_TRUE(std::filesystem::exists(ended));

    // Without the option the starter waits for the end.
    options.can_release_starter = false;
    // The first run left this file behind; if it stayed, the check below would pass without any
    // waiting.
    std::filesystem::remove(ended);
    auto holder = platform::start_child_program(helper_path(), {"release", released.string(), ended.string()}, options);
    ASSERT_TRUE(holder);
    holder->wait_for_release();
    EXPECT_TRUE(std::filesystem::exists(ended));
}

TEST(WindowsChildProgram, TheProgramWithInputIsWaitedForAndAMissingOneDoesNoHarm) {
    kvwin::Scratch scratch;
    const std::string out = (scratch / "out").string();
    const std::string input = std::string(300 * 1024, 'k') + "end";
    // The call takes a single argument string, which is why the mode and the file are joined with
    // "=".
    ASSERT_TRUE(platform::run_program_with_input(helper_path().c_str(), ("copy-to=" + out).c_str(), input.data(),
                                                 input.size()));
    // Waited for: the whole copy is there as soon as the call returns.
    EXPECT_EQ(read_file(out), input);
    // One that reads nothing, and a path that is no program.
    EXPECT_TRUE(platform::run_program_with_input(helper_path().c_str(), "exit", input.data(), input.size()));
    const std::string missing = (scratch / "no-such-program.exe").string();
    // True here doesn't mean that a program ran: a path with nothing behind it gives true as well.
    EXPECT_TRUE(platform::run_program_with_input(missing.c_str(), "x", input.data(), input.size()));
}

TEST(WindowsChildProgram, OnlyTheProgramsOfTheNamedThreadAreEnded) {
    std::optional<platform::ChildProgram> first, second;
    std::atomic<bool> started{false}, go{false};
    std::atomic<int> box_thread{0};
    std::thread box([&] {
        // The id is taken inside the thread that starts the two sleepers, since programs are
        // counted under the thread that started them.
        box_thread = platform::current_thread_id();
        first = platform::start_child_program(helper_path(), {"sleep"});
        second = platform::start_child_program(helper_path(), {"sleep"});
        // Set last, so that once the main thread sees it, the id and both programs are filled in.
        // The thread then stays alive until go, and its id can't pass to another thread in the
        // meantime.
        started = true;
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    std::optional<platform::ChildProgram> own = platform::start_child_program(helper_path(), {"sleep"});
    ASSERT_TRUE(own);
    while (!started) std::this_thread::yield();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(platform::end_child_programs_of_thread(box_thread), 2);
    EXPECT_TRUE(first->wait().ended);
    EXPECT_TRUE(second->wait().ended);
    // Programs that have already ended no longer count, so a repeated call finds none.
    EXPECT_EQ(platform::end_child_programs_of_thread(box_thread), 0);
    go = true;
    box.join();
    // end() returns true only for a program that was still running, which proves that this one was
    // spared.
    EXPECT_TRUE(own->end()) << "another thread's program was ended";
    EXPECT_TRUE(own->wait().ended);
}

// A parent that starts a sleeper and is then ended from outside: with the
// rule the sleeper goes with it, without it the sleeper stays.
TEST(WindowsChildProcesses, AChildEndsWithItsParentOnlyUnderTheRule) {
    for (const bool rule : {true, false}) {
        SCOPED_TRACE(rule ? "with the rule" : "without the rule");
        kvwin::Scratch scratch;
        const auto pid_file = scratch / "pid";
        auto parent = platform::start_child_program(helper_path(), {"parent", pid_file.string(), rule ? "1" : "0"});
        ASSERT_TRUE(parent);
        std::string pid;
        // Polls for up to 500 times 10 ms, about five seconds, until the parent has written its
        // sleeper's id.
        for (int i = 0; i < 500 && pid.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid = read_file(pid_file);
        }
        ASSERT_FALSE(pid.empty());
        // Opened while the parent still runs. The handle keeps naming this very process after it
        // ends, which the bare id would not; the terminate right is for the clean-up in the case
        // without the rule.
        HANDLE sleeper = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                                     static_cast<DWORD>(std::stoul(pid)));
        ASSERT_NE(sleeper, nullptr);
        EXPECT_TRUE(parent->end());
        EXPECT_TRUE(parent->wait().ended);
        if (rule) {
            EXPECT_NE(kvwin::exit_code_within(sleeper, 10000), -1) << "the sleeper outlived its parent";
        } else {
            // -1 stands for "not ended within the time". The limit is short because here it has to
            // run out in full, while the case above returns as soon as the sleeper ends.
            EXPECT_EQ(kvwin::exit_code_within(sleeper, 500), -1) << "the sleeper ended";
            // Nothing else would end this sleeper, and it would stay behind after the test.
            TerminateProcess(sleeper, 9);
        }
        CloseHandle(sleeper);
    }
}

TEST(WindowsProcessList, ARunningProgramIsListedByItsFileName) {
    auto program = platform::start_child_program(helper_path(), {"sleep"});
    ASSERT_TRUE(program);
    std::vector<std::string> names;
    ASSERT_TRUE(platform::list_process_names(names));
    EXPECT_NE(std::find(names.begin(), names.end(), "kv_platform_helper.exe"), names.end());
    program->end();
    program->wait();
}

TEST(WindowsProcessList, AProcessFolderIsReadByItsLayout) {
    kvwin::Scratch scratch;
    auto put = [&](const std::string& rel, const std::string& text) {
        std::filesystem::create_directories((scratch / rel).parent_path());
        std::ofstream(scratch / rel, std::ios::binary) << text;
    };
    // The length is given because the text contains NULs: 35 characters of path, a NUL, "--x" and
    // a NUL make 40. Without it the string would stop at the path.
    put("12/cmdline", std::string("C:\\Program Files\\Steam\\vrserver.exe\0--x\0", 40));
    // With an empty command line the name has to come from comm, without its newline.
    put("13/cmdline", "");
    put("13/comm", "short\n");
    // Only folders named by a number count as processes, so this one must not add a name.
    put("self/cmdline", "not a process");
    std::vector<std::string> names;
    ASSERT_TRUE(platform::list_process_names_in(scratch.path(), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"short", "vrserver.exe"}));
    EXPECT_FALSE(platform::list_process_names_in(scratch / "missing", names));
}

}  // namespace
