#include "program_child.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "child_case.h"
#include "environment_values.h"
#include "platform/file_system.h"
#include "platform/process_exit.h"
#include "platform/process_identity.h"
#include "program_child_run.h"
#include "run_time_limit.h"
#include "standard_stream_files.h"

// This system cannot copy a running process: the child is this test program
// started again on the running case, marked with the run it is for. The case
// runs from its start there, so the closures of `child` are made again by the
// same steps; the child tells its process id and gives its collected streams
// through files its parent names in the environment it inherits, and its
// status is its exit status.
namespace kvtest {
namespace {

// Where the collected streams go, and where the child writes its process id.
constexpr const char* kCollectVariable = "KV_PROGRAM_CHILD_COLLECT";
constexpr const char* kIdVariable = "KV_PROGRAM_CHILD_ID";

// The tag of the case's next run of the program, counted the same way in the
// case's first process and in a child that runs it again.
std::string next_run_tag() {
    // The case whose runs are counted and its count: one case runs at a time.
    static std::string counted_case;
    static int runs = 0;
    const std::string name = current_case_name();
    if (name != counted_case) {
        counted_case = name;
        runs = 0;
    }
    return "program-run-" + std::to_string(runs++);
}

std::filesystem::path inherited_path(const char* variable) {
    const std::optional<std::string> value = environment_value(variable);
    return value ? platform::path_from_utf8(*value) : std::filesystem::path();
}

// A file of this run's own beside the system's temporary files.
std::filesystem::path run_file(const std::string& tag, const char* what) {
    return std::filesystem::temp_directory_path() /
           ("kv-program-child-" + std::to_string(platform::current_process_id()) + "-" + tag + "." + what);
}

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The session's desktop window belongs to a process of its own that the
// first program to need it starts (under Wine, explorer.exe /desktop), and
// that process gets the starter's standard handles and keeps them for as long
// as it lasts: a file the program's output went to would stay open after the
// program has ended, and could be neither read to its end nor removed. So the
// child asks for the desktop before its streams go anywhere, with the
// null device as its standard handles for that moment.
void start_the_desktop_away_from_the_streams() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return;
    const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE before[3];
    for (int i = 0; i < 3; ++i) {
        before[i] = ::GetStdHandle(streams[i]);
        ::SetStdHandle(streams[i], nul);
    }
    (void)::GetDesktopWindow();
    for (int i = 0; i < 3; ++i) ::SetStdHandle(streams[i], before[i]);
    ::CloseHandle(nul);
}

// The child's part: its streams as `child` says, then the program; a child
// whose streams cannot be sent where they go ends with 90.
[[noreturn]] void be_the_program(const ProgramChild& child) {
    end_process_after(child.alarm_seconds);
    start_the_desktop_away_from_the_streams();
    const std::filesystem::path id_file = inherited_path(kIdVariable);
    if (!id_file.empty()) std::ofstream(id_file, std::ios::binary) << platform::current_process_id();
    const std::filesystem::path collect = inherited_path(kCollectVariable);
    bool sent = true;
    if (child.collect_stdout) sent = sent && send_standard_output_to(collect);
    if (child.collect_stderr) {
        sent = sent &&
               (child.collect_stdout ? send_standard_error_where_output_goes() : send_standard_error_to(collect));
    }
    if (!child.collect_stdout && !child.stdout_file.empty()) sent = sent && send_standard_output_to(child.stdout_file);
    if (!child.collect_stderr && !child.stderr_file.empty()) {
        if (child.stderr_file == child.stdout_file && !child.collect_stdout) {
            sent = sent && send_standard_error_where_output_goes();
        } else {
            sent = sent && send_standard_error_to(child.stderr_file);
        }
    }
    if (!sent) platform::quick_exit_process(90);
    platform::quick_exit_process(run_the_program(child));
}

// The id the child wrote, once it has; nothing when it wrote none within its
// time limit (it ended first, or never got to its run).
std::optional<std::uint32_t> child_id(const std::filesystem::path& id_file, unsigned seconds) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string text = read_all(id_file);
        if (!text.empty()) {
            try {
                return static_cast<std::uint32_t>(std::stoul(text));
            } catch (const std::exception&) {
                // Written in part: read it again.
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

}  // namespace

// The session's desktop is always there.
bool program_child_withholds_windows() { return false; }

ProgramRun run_program_child(const ProgramChild& child) {
    const std::string tag = next_run_tag();
    if (is_child_case()) {
        if (child_case_tag() == tag) be_the_program(child);
        return {};  // a run before this child's own: its parent has made it
    }
    ProgramRun run;
    const bool collect = child.collect_stdout || child.collect_stderr;
    const std::filesystem::path collect_file = run_file(tag, "out"), id_file = run_file(tag, "id");
    std::filesystem::remove(collect_file);
    std::filesystem::remove(id_file);
    std::optional<platform::ChildProgram> program;
    {
        const ScopedEnvironmentValue collect_value(
            kCollectVariable, collect ? std::optional<std::string>(platform::path_utf8(collect_file)) : std::nullopt);
        const ScopedEnvironmentValue id_value(
            kIdVariable, child.during ? std::optional<std::string>(platform::path_utf8(id_file)) : std::nullopt);
        program = start_case_in_child(tag);
    }
    EXPECT_TRUE(program) << "the program's process could not be started";
    if (!program) return run;
    if (child.during) {
        const std::optional<std::uint32_t> id = child_id(id_file, child.alarm_seconds);
        EXPECT_TRUE(id) << "the program's process did not tell its id";
        if (id) child.during(ProgramProcess{*id});
    }
    run.status = shell_status(program->wait());
    if (collect) run.collected = read_all(collect_file);
    std::error_code ignored;
    std::filesystem::remove(collect_file, ignored);
    std::filesystem::remove(id_file, ignored);
    return run;
}

}  // namespace kvtest
