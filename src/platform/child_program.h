#pragma once
// Starting another program, waiting for it to end, and ending it.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts the program at `program` (a full path) with the single argument
// `argument`, gives it `input` (`length` bytes) on its standard input, closes
// that input and waits until the program ends. A program that ends or closes
// its input before reading all of it does not harm the caller: the rest is
// dropped. Returns false when no process could be made for it; true once it
// has ended, whatever its exit status (a path that is no program ends at once).
//
// Async-signal-safe: no allocation and no locks, so the crash path can show its
// window from a fault handler.
bool run_program_with_input(const char* program, const char* argument, const char* input, std::size_t length);

// How a started program is set up.
struct ChildProgramOptions {
    // Given on its standard input, which is then closed (it reads an empty
    // input when this is empty). The start returns once the program has taken
    // it all, or has ended or closed its input without reading the rest.
    std::string input;
    // The program goes on after this one has ended, however it ends, and is
    // not part of this one's console session (it gets no signal meant for
    // that). Otherwise it is a child like any other: it ends with this one
    // once end_children_with_their_parent() (child_processes.h) was called.
    bool outlives_starter = false;
    // The program can tell its starter that it may stop waiting before it
    // ends (release_starter()); see ChildProgram::wait_for_release.
    bool can_release_starter = false;
};

// How a program ended.
struct ChildProgramEnd {
    bool exited = false;   // it ended by itself; `status` is its exit status
    int status = 0;
    bool ended = false;    // it was ended from outside (end(), or by the system)
};

// A started program. Destroying the handle neither waits for the program nor
// ends it.
class ChildProgram {
public:
    struct State;  // the system's record of the program
    // Made by start_child_program.
    explicit ChildProgram(std::shared_ptr<State> state);
    ChildProgram(ChildProgram&&) noexcept;
    ChildProgram& operator=(ChildProgram&&) noexcept;
    ~ChildProgram();

    // Waits until the program has ended and tells how. Later calls give the
    // same answer at once. Safe to call while another thread ends it.
    ChildProgramEnd wait();

    // Ends the program at once; it cannot refuse or delay it. True when it was
    // still running; false when it had already ended.
    bool end();

    // With `can_release_starter`: waits until the program called
    // release_starter(), or ended. Without it, waits until it ended.
    void wait_for_release();

private:
    std::shared_ptr<State> state_;
};

// Starts `program` (a full path) with `arguments` (not including the
// program's own name). Nothing when no process could be made for it; a path
// that is no program gives a program that ends at once with a failure status.
// The program inherits this one's environment, standard output and error.
std::optional<ChildProgram> start_child_program(const std::string& program, const std::vector<std::string>& arguments,
                                                const ChildProgramOptions& options = {});

// In a program started with `can_release_starter`: lets the starter's
// wait_for_release() return. Once; later calls, and calls in a program
// started otherwise, do nothing. Programs it starts before the call hold the
// starter back until they end, so a program that starts others releases its
// starter first.
void release_starter();

// Ends every program that thread `thread` (a system thread id of this
// process) started with start_child_program and that has not been waited for
// to its end yet. Returns how many were still running and are now ended.
int end_child_programs_of_thread(int thread);

}  // namespace platform
