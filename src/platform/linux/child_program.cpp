#include "platform/child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

#include "platform/process_identity.h"

extern char** environ;

namespace platform {
namespace {

// The environment entry that names, in a started program, the descriptor
// whose closing releases its starter.
constexpr char kReleaseVariable[] = "KV_STARTER_RELEASE_CHANNEL";

void write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Writes the input with SIGPIPE held back on this thread, so that a program
// that stops reading does not end the caller, and drops the signal the write
// raised, if any.
void write_input(int fd, const std::string& input) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    write_all(fd, input.data(), input.size());
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&previous, SIGPIPE)) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void close_if_open(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

struct ChildProgram::State {
    pid_t pid = -1;
    int thread = 0;
    int release_fd = -1;  // the starter's end of the release channel
    std::mutex mutex;
    bool reaped = false;
    ChildProgramEnd how;

    ~State() { close_if_open(release_fd); }

    // True once the program has ended (it may not be reaped yet). Call with
    // the mutex held.
    bool has_ended() {
        if (reaped) return true;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
        return info.si_pid != 0;
    }
};

namespace {

// The started programs that have not been waited for to their end (kept
// while their handles are gone as well), with the thread that started them.
std::mutex g_started_mutex;
std::list<std::shared_ptr<ChildProgram::State>>& started_programs() {
    static std::list<std::shared_ptr<ChildProgram::State>> programs;
    return programs;
}

void forget_started_program(const ChildProgram::State* state) {
    std::lock_guard lock(g_started_mutex);
    started_programs().remove_if([state](const auto& p) { return p.get() == state; });
}

}  // namespace

ChildProgram::ChildProgram(std::shared_ptr<State> state) : state_(std::move(state)) {}
ChildProgram::ChildProgram(ChildProgram&&) noexcept = default;
ChildProgram& ChildProgram::operator=(ChildProgram&&) noexcept = default;
ChildProgram::~ChildProgram() = default;

ChildProgramEnd ChildProgram::wait() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.reaped) return s.how;
    }
    // Waits without reaping, so that the number stays the program's while
    // end() may still signal it; the reaping below takes the mutex.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::unique_lock lock(s.mutex);
    if (!s.reaped) {
        int status = 0;
        while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
        }
        s.how.exited = WIFEXITED(status);
        s.how.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        s.how.ended = WIFSIGNALED(status);
        s.reaped = true;
    }
    const ChildProgramEnd how = s.how;
    lock.unlock();
    forget_started_program(&s);
    return how;
}

bool ChildProgram::end() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.has_ended()) return false;
    return kill(s.pid, SIGKILL) == 0;
}

void ChildProgram::wait_for_release() {
    State& s = *state_;
    int fd;
    {
        std::lock_guard lock(s.mutex);
        fd = s.release_fd;
    }
    if (fd < 0) {
        wait();
        return;
    }
    // The program's end closes its end of the channel as well.
    char byte;
    while (true) {
        const ssize_t n = read(fd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
}

std::optional<ChildProgram> start_child_program(const std::string& program, const std::vector<std::string>& arguments,
                                                const ChildProgramOptions& options) {
    // Everything the new process needs is made before the fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int input[2] = {-1, -1};
    if (pipe2(input, O_CLOEXEC) != 0) return std::nullopt;
    int release[2] = {-1, -1};
    std::string release_entry;
    std::vector<char*> envp;
    if (options.can_release_starter) {
        if (pipe2(release, O_CLOEXEC) != 0) {
            close(input[0]);
            close(input[1]);
            return std::nullopt;
        }
        release_entry = std::string(kReleaseVariable) + "=" + std::to_string(release[1]);
    }
    const std::size_t name_length = sizeof kReleaseVariable - 1;
    for (char** e = environ; e && *e; ++e) {
        // A channel this program was given is not passed on.
        if (std::strncmp(*e, kReleaseVariable, name_length) == 0 && (*e)[name_length] == '=') continue;
        envp.push_back(*e);
    }
    if (!release_entry.empty()) envp.push_back(release_entry.data());
    envp.push_back(nullptr);

    const bool outlives = options.outlives_starter;
    const int channel = release[1];
    const pid_t pid = fork();
    if (pid < 0) {
        close(input[0]);
        close(input[1]);
        close_if_open(release[0]);
        close_if_open(release[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        dup2(input[0], STDIN_FILENO);
        if (channel >= 0) fcntl(channel, F_SETFD, 0);  // kept across exec
        if (outlives) {
            prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);  // whatever this process's rule for its children
            setsid();
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(input[0]);
    close_if_open(release[1]);

    auto state = std::make_shared<ChildProgram::State>();
    state->pid = pid;
    state->thread = current_thread_id();
    state->release_fd = release[0];
    {
        std::lock_guard lock(g_started_mutex);
        started_programs().push_back(state);
    }
    write_input(input[1], options.input);
    close(input[1]);
    return ChildProgram(std::move(state));
}

void release_starter() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* value = std::getenv(kReleaseVariable);
        if (!value) return;
        char* end = nullptr;
        const long fd = std::strtol(value, &end, 10);
        // The entry stays (other threads may read the environment); the
        // programs this one starts are not given it.
        if (end != value && *end == '\0' && fd > STDERR_FILENO) close(static_cast<int>(fd));
    });
}

int end_child_programs_of_thread(int thread) {
    std::vector<std::shared_ptr<ChildProgram::State>> programs;
    {
        std::lock_guard lock(g_started_mutex);
        for (const auto& p : started_programs()) {
            if (p->thread == thread) programs.push_back(p);
        }
    }
    int ended = 0;
    for (auto& state : programs) {
        if (ChildProgram(state).end()) ++ended;
    }
    return ended;
}

bool run_program_with_input(const char* program, const char* argument, const char* input, std::size_t length) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        close(fds[1]);
        char* const argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
        execv(program, argv);
        _exit(127);
    }
    close(fds[0]);
    // The program may end before it has read everything; that must not end us.
    signal(SIGPIPE, SIG_IGN);
    write_all(fds[1], input, length);
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace platform
