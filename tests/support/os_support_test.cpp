// The test-support layer's own checks: each helper does what its header says,
// against the real file system, environment and processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "child_case.h"
#include "child_process.h"
#include "environment_values.h"
#include "fifo.h"
#include "platform/process_exit.h"
#include "platform/process_identity.h"
#include "scratch_folder.h"

namespace {
namespace fs = std::filesystem;

// Shared by the environment and child cases, and the way a parent hands a value to its child: a
// fixed text in one case, a file path in the writer case. A case that sets it uses a scoped value
// or unsets it at its end, so nothing is left for the next.
constexpr const char* kVariable = "KV_OS_SUPPORT_TEST_VALUE";

TEST(ScratchFolder, IsEmptyAndOwnAndGoesWithEverythingInIt) {
    fs::path first_path;
    {
        kvtest::ScratchFolder first("kv-os-support");
        kvtest::ScratchFolder second("kv-os-support");
        // Copied out because the folder object no longer exists when its removal is checked.
        first_path = first.path();
        ASSERT_TRUE(fs::is_directory(first.path()));
        EXPECT_TRUE(fs::is_empty(first.path()));
        EXPECT_NE(first.path(), second.path());
        fs::create_directories(first / "deeper" / "still");
        // The temporary stream closes at the end of this statement, so the file is written and
        // closed before the folder goes.
        std::ofstream(first / "deeper" / "still" / "file") << "kept until the end";
        EXPECT_EQ(first / "a", first.path() / "a");
    }
    EXPECT_FALSE(fs::exists(first_path));
}

TEST(EnvironmentValues, ScopedValueSetsOrRemovesAndPutsBackWhatWasThere) {
    // An empty optional means not set, which is kept apart from set to an empty string.
    const struct {
        const char* name;
        std::optional<std::string> before;
        std::optional<std::string> during;
    } cases[] = {
        {"set over nothing", std::nullopt, "new"},
        {"set over a value", "old", "new"},
        {"set empty", "old", ""},
        {"removed", "old", std::nullopt},
        {"removed when not there", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            kvtest::set_environment_value(kVariable, *c.before);
        } else {
            kvtest::unset_environment_value(kVariable);
        }
        {
            kvtest::ScopedEnvironmentValue value(kVariable, c.during);
            EXPECT_EQ(kvtest::environment_value(kVariable), c.during);
            // A second change inside the scope must not become the value put back: "old", "new",
            // "changed again" ends as "old".
            value.set("changed again");
            EXPECT_EQ(kvtest::environment_value(kVariable), std::optional<std::string>("changed again"));
        }
        EXPECT_EQ(kvtest::environment_value(kVariable), c.before);
    }
    kvtest::unset_environment_value(kVariable);
}

// The child reports through its exit status what it found in its environment.
TEST(ChildCase, ChildRunsTheCaseWithTheEnvironmentAsItWasAtTheStart) {
    // The child runs this same case from its start, so its part comes first and must leave the
    // process before the parent's part, which would start children again.
    if (kvtest::is_child_case("look")) {
        const auto value = kvtest::environment_value(kVariable);
        // 20 is not set, 21 the expected text, 22 anything else; all differ from the 0 and 1 of a
        // passing or failing child.
        platform::quick_exit_process(!value ? 20 : *value == "handed over" ? 21 : 22);
    }
    EXPECT_FALSE(kvtest::is_child_case());
    EXPECT_EQ(kvtest::child_case_tag(), "");
    {
        kvtest::ScopedEnvironmentValue value(kVariable, "handed over");
        const platform::ChildProgramEnd end = kvtest::run_case_in_child("look");
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.status, 21);
    }
    {
        // Removes the variable for the child even if this process was started with it set.
        kvtest::ScopedEnvironmentValue value(kVariable, std::nullopt);
        EXPECT_EQ(kvtest::shell_status(kvtest::run_case_in_child("look")), 20);
    }
}

TEST(ChildCase, FailureInTheChildIsItsExitStatus) {
    if (kvtest::is_child_case()) {
        // ADD_FAILURE records and carries on, so the "fail" child still reaches end_child_case,
        // which turns the failure into status 1; "pass" goes straight there and gives 0.
        if (kvtest::child_case_tag() == "fail") ADD_FAILURE() << "meant: the parent expects this child to fail";
        kvtest::end_child_case();
    }
    EXPECT_EQ(kvtest::shell_status(kvtest::run_case_in_child("pass")), 0);
    EXPECT_EQ(kvtest::shell_status(kvtest::run_case_in_child("fail")), 1);
}

// A child that writes for ever is ended between two writes or inside one: it
// is a real process, and the file stops growing once it is gone.
TEST(ChildCase, EndingAWriterStopsItForGood) {
    kvtest::ScratchFolder folder("kv-os-support-writer");
    const fs::path file = folder / "written";
    if (kvtest::is_child_case("writer")) {
        // The child's own `folder` has a different path, so the parent's file has to be passed in.
        const fs::path target = *kvtest::environment_value(kVariable);
        std::ofstream out(target, std::ios::binary);
        // Flushing each line lets the parent see the file grow; the size passes 1000 bytes at i =
        // 277.
        for (std::uint64_t i = 0;; ++i) out << i << '\n' << std::flush;
    }
    // Declared outside the scope because the writer outlives it: the child has its environment
    // from the start, so the variable can be put back while it runs.
    std::optional<platform::ChildProgram> writer;
    {
        kvtest::ScopedEnvironmentValue target(kVariable, file.string());
        writer = kvtest::start_case_in_child("writer");
    }
    ASSERT_TRUE(writer.has_value());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Existence is tested first because file_size throws for a missing file; the deadline keeps a
    // writer that never starts from hanging the test.
    while (!(fs::exists(file) && fs::file_size(file) > 1000) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(fs::file_size(file), 1000u) << "the writer never wrote";
    EXPECT_TRUE(writer->end());
    const platform::ChildProgramEnd end = writer->wait();
    EXPECT_TRUE(end.ended);
    EXPECT_FALSE(end.exited);
    // The shell's convention for a process killed by a signal: 128 + 9 (SIGKILL).
    EXPECT_EQ(kvtest::shell_status(end), 137);
    // Taken only after wait() has returned, so a writer still alive would show as growth during
    // the pause.
    const auto size = fs::file_size(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fs::file_size(file), size);
}

TEST(RunInChild, BodyRunsInAnotherProcessAndItsFailuresAreTheStatus) {
    // Read where the case began, so that a child that runs the case again from
    // its start reads its parent's id here too.
    const std::uint32_t parent = kvtest::case_origin_process_id();
    EXPECT_IN_CHILD(EXPECT_NE(platform::current_process_id(), parent));
    // The failure is recorded in the child and reaches this process only as the returned 1, so
    // this case still passes.
    EXPECT_EQ(run_in_child([] { ADD_FAILURE() << "meant: the parent expects this child to fail"; }), 1);
}

TEST(Fifo, MadeWhereTheSystemHasThem) {
    KV_SKIP_WITHOUT_FIFOS();
    kvtest::ScratchFolder folder("kv-os-support-fifo");
    ASSERT_TRUE(kvtest::make_fifo(folder / "pipe"));
    EXPECT_TRUE(fs::is_fifo(folder / "pipe"));
    // The pipe made above still holds the name, so a second call must report false.
    EXPECT_FALSE(kvtest::make_fifo(folder / "pipe")) << "something is there already";
}

}  // namespace
