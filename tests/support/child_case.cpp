/*
 * Starts the test program again on the running case and lets each process work out whether it is
 * such a child. Two environment variables carry the answer: one names the case and the child's
 * tag, the other the process the case first began in. They are set only around the launch, so the
 * child inherits them and the starter gets its old values back.
 */
#include "child_case.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <string>

#include "environment_values.h"
#include "platform/file_system.h"
#include "platform/process_exit.h"
#include "platform/process_identity.h"

namespace kvtest {
namespace {

// <Suite.Case>#<tag>: the case a child was started for, and which child.
constexpr const char* kChildCaseVariable = "KV_CHILD_CASE";
// The id of the process the case began in, for the child's own children too.
constexpr const char* kCaseOriginVariable = "KV_CHILD_CASE_ORIGIN";

// For case `Suite.Case`, tag `a` gives `Suite.Case#a`; an empty tag still leaves the final `#`.
std::string marker(const std::string& tag) { return current_case_name() + "#" + tag; }

}  // namespace

std::filesystem::path this_test_program() {
    std::filesystem::path path;
    platform::file_system().executable_path(path);
    return path;
}

std::string current_case_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return {};
    return std::string(info->test_suite_name()) + "." + info->name();
}

bool is_child_case(const std::string& tag) {
    const std::optional<std::string> value = environment_value(kChildCaseVariable);
    if (!value || current_case_name().empty()) return false;
    // The `#` belongs to the prefix, so a mark for `S.RunTwice` does not match while `S.Run` is
    // running.
    const std::string prefix = current_case_name() + "#";
    if (value->compare(0, prefix.size(), prefix) != 0) return false;
    return tag.empty() || value->substr(prefix.size()) == tag;
}

std::string child_case_tag() {
    if (!is_child_case()) return {};
    // The added 1 skips the `#`; the check above ensures that the value exists and is long enough.
    return environment_value(kChildCaseVariable)->substr(current_case_name().size() + 1);
}

std::uint32_t case_origin_process_id() {
    if (is_child_case()) {
        const std::optional<std::string> origin = environment_value(kCaseOriginVariable);
        if (origin && !origin->empty()) {
            try {
                return static_cast<std::uint32_t>(std::stoul(*origin));
            } catch (const std::exception&) {
                // Not a number: not set by start_case_in_child; this process counts.
            }
        }
    }
    return platform::current_process_id();
}

std::optional<platform::ChildProgram> start_case_in_child(const std::string& tag,
                                                          const std::vector<std::string>& arguments,
                                                          const platform::ChildProgramOptions& options) {
    std::vector<std::string> all{"--gtest_filter=" + current_case_name()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::fflush(nullptr);  // what the test printed so far comes before the child's lines
    // Read before the mark is set, because with the mark this process would itself pass for a
    // child. In a child, this hands the first starter's id on unchanged.
    const ScopedEnvironmentValue origin(kCaseOriginVariable, std::to_string(case_origin_process_id()));
    const ScopedEnvironmentValue mark(kChildCaseVariable, marker(tag));
    return platform::start_child_program(this_test_program().string(), all, options);
}

platform::ChildProgramEnd run_case_in_child(const std::string& tag, const std::vector<std::string>& arguments) {
    std::optional<platform::ChildProgram> child = start_case_in_child(tag, arguments);
    if (!child) {
        platform::ChildProgramEnd none;
        none.ended = true;
        return none;
    }
    return child->wait();
}

void end_child_case() {
    platform::quick_exit_process(::testing::Test::HasFailure() ? 1 : 0);
}

// `exited` is tested first, so a child's own status wins even when `ended` is set too; otherwise
// `ended` gives 137.
int shell_status(const platform::ChildProgramEnd& end) {
    if (end.exited) return end.status;
    if (end.ended) return 128 + 9;
    return -1;
}

}  // namespace kvtest
