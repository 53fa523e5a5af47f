// Starting other programs on Windows: CreateProcessW with the arguments
// quoted by the rules the C run time splits a command line by, standard input
// from a pipe this process fills, and the process handle to wait on or end.
//
// A started program inherits exactly the handles it is meant to have (its
// standard streams and, when it may release its starter, the release pipe),
// so that a program started at the same time on another thread cannot keep
// this one's input pipe open.
#include "platform/child_program.h"

#include <windows.h>

#include <cwchar>
#include <list>
#include <mutex>

#include "platform/process_identity.h"

namespace platform {
namespace {

// The environment entry that names, in a started program, the handle whose
// closing releases its starter.
constexpr wchar_t kReleaseVariable[] = L"KV_STARTER_RELEASE_CHANNEL";
constexpr std::size_t kReleaseVariableLength = sizeof kReleaseVariable / sizeof(wchar_t) - 1;

// The status of a program whose path is no program: it "ends at once".
constexpr int kNoProgramStatus = 127;

// The exit code a program ended from here is given.
constexpr UINT kEndedExitCode = 1;

// An output buffer of fixed room, for the start that must not allocate.
struct WideText {
    wchar_t* data;
    std::size_t capacity;
    std::size_t length = 0;
    bool fits = true;
    void put(wchar_t c) {
        if (length + 1 >= capacity) {
            fits = false;
            return;
        }
        data[length++] = c;
        data[length] = L'\0';
    }
    void put(const wchar_t* s) {
        for (; *s; ++s) put(*s);
    }
};

// The program's own name, first on the command line: quotes only group it
// there, they escape nothing (and no path holds a quote).
void put_program(WideText& out, const wchar_t* program) {
    out.put(L'"');
    out.put(program);
    out.put(L'"');
}

// One argument as the C run time's command-line splitting gives it back:
// quoted when empty or holding white space or a quote; inside the quotes a
// run of backslashes is doubled where a quote follows it (the argument's own
// or the closing one), and each quote of the argument is escaped.
void put_argument(WideText& out, const wchar_t* argument) {
    out.put(L' ');
    if (*argument && !std::wcspbrk(argument, L" \t\n\v\"")) {
        out.put(argument);
        return;
    }
    out.put(L'"');
    for (const wchar_t* p = argument;; ++p) {
        std::size_t backslashes = 0;
        while (*p == L'\\') {
            ++backslashes;
            ++p;
        }
        if (*p == L'\0') {
            for (std::size_t i = 0; i < backslashes * 2; ++i) out.put(L'\\');
            break;
        }
        if (*p == L'"') {
            for (std::size_t i = 0; i < backslashes * 2 + 1; ++i) out.put(L'\\');
        } else {
            for (std::size_t i = 0; i < backslashes; ++i) out.put(L'\\');
        }
        out.put(*p);
    }
    out.put(L'"');
}

bool widen_into(const char* text, wchar_t* out, std::size_t capacity) {
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity)) > 0;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Errors by which the path is no program at all (rather than a process that
// could not be made).
bool is_no_program(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        case ERROR_ACCESS_DENIED:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
            return true;
        default:
            return false;
    }
}

void write_all(HANDLE pipe, const char* data, std::size_t length) {
    while (length > 0) {
        const DWORD chunk = length > 0x10000 ? 0x10000 : static_cast<DWORD>(length);
        DWORD written = 0;
        // A program that ended or closed its input: the rest is dropped.
        if (!WriteFile(pipe, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        length -= written;
    }
}

// An inheritable copy of a standard stream for the new program; null when
// there is none.
HANDLE inheritable_copy(DWORD which) {
    HANDLE own = GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// The handles a new program inherits, and the attribute list that limits it
// to them, in storage of the caller's (no allocation).
struct Inheritance {
    HANDLE handles[4] = {};
    DWORD count = 0;
    alignas(void*) unsigned char list_storage[256] = {};
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;

    void add(HANDLE h) {
        if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
        for (DWORD i = 0; i < count; ++i)
            if (handles[i] == h) return;
        handles[count++] = h;
    }
    // False when the system cannot limit the inheritance (it then inherits
    // every inheritable handle, as before the limit existed).
    bool limit() {
        SIZE_T size = sizeof list_storage;
        auto* candidate = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage);
        if (!InitializeProcThreadAttributeList(candidate, 1, 0, &size)) return false;
        if (count > 0 && !UpdateProcThreadAttribute(candidate, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                    count * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(candidate);
            return false;
        }
        list = candidate;
        return true;
    }
    ~Inheritance() {
        if (list) DeleteProcThreadAttributeList(list);
    }
};

// Makes the process. `inherit` holds the handles it inherits; `stdin_read`
// is its input, `out`/`err` its output streams.
bool make_process(const wchar_t* program, wchar_t* command_line, void* environment, DWORD flags, HANDLE stdin_read,
                  HANDLE out, HANDLE err, Inheritance& inherit, PROCESS_INFORMATION& process, DWORD& error) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = stdin_read;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    if (inherit.limit()) {
        startup.lpAttributeList = inherit.list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (CreateProcessW(program, command_line, nullptr, nullptr, TRUE, flags, environment, nullptr,
                       &startup.StartupInfo, &process)) {
        error = 0;
        return true;
    }
    error = GetLastError();
    return false;
}

// The release channel this program was given and has not let go of yet, or
// null: the programs it starts meanwhile hold its starter back too.
std::mutex g_release_mutex;
bool g_release_read = false;
HANDLE g_release_channel = nullptr;

HANDLE own_release_channel() {
    std::lock_guard lock(g_release_mutex);
    if (!g_release_read) {
        g_release_read = true;
        wchar_t value[32];
        const DWORD n = GetEnvironmentVariableW(kReleaseVariable, value, ARRAYSIZE(value));
        if (n > 0 && n < ARRAYSIZE(value)) {
            wchar_t* end = nullptr;
            const unsigned long long number = std::wcstoull(value, &end, 10);
            if (end != value && *end == L'\0' && number != 0)
                g_release_channel = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number));
        }
    }
    return g_release_channel;
}

// This process's environment without a release channel it was given, and
// with `entry` (when not empty), as CreateProcessW takes it.
std::wstring environment_block(const std::wstring& entry) {
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* e = strings; *e; e += std::wcslen(e) + 1) {
            if (_wcsnicmp(e, kReleaseVariable, kReleaseVariableLength) == 0 && e[kReleaseVariableLength] == L'=')
                continue;
            block.append(e);
            block.push_back(L'\0');
        }
        FreeEnvironmentStringsW(strings);
    }
    if (!entry.empty()) {
        block.append(entry);
        block.push_back(L'\0');
    }
    if (block.empty()) block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}  // namespace

struct ChildProgram::State {
    HANDLE process = nullptr;  // null: the path was no program
    int thread = 0;
    HANDLE release_read = nullptr;  // the starter's end of the release channel
    std::mutex mutex;
    bool waited = false;
    bool ended_from_here = false;
    ChildProgramEnd how;

    ~State() {
        if (release_read) CloseHandle(release_read);
        if (process) CloseHandle(process);
    }

    // Call with the mutex held.
    bool has_ended() const { return !process || WaitForSingleObject(process, 0) != WAIT_TIMEOUT; }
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
        if (s.waited) return s.how;
    }
    // The handle stays open while the state lives, so end() may still use it.
    if (s.process) WaitForSingleObject(s.process, INFINITE);
    std::unique_lock lock(s.mutex);
    if (!s.waited) {
        DWORD code = 0;
        if (!s.process) {
            s.how.exited = true;
            s.how.status = kNoProgramStatus;
        } else if (GetExitCodeProcess(s.process, &code) && !s.ended_from_here && code < 0xC0000000u) {
            s.how.exited = true;
            s.how.status = static_cast<int>(code);
        } else {
            // Ended from here, or by the system for a fault (an exception
            // code as its exit code).
            s.how.ended = true;
        }
        s.waited = true;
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
    // Fails for a program that ended meanwhile.
    if (!TerminateProcess(s.process, kEndedExitCode)) return false;
    s.ended_from_here = true;
    return true;
}

void ChildProgram::wait_for_release() {
    State& s = *state_;
    HANDLE channel;
    {
        std::lock_guard lock(s.mutex);
        channel = s.release_read;
    }
    if (!channel) {
        wait();
        return;
    }
    // Reading fails once every writing end is closed: by release_starter(),
    // or by the end of the program and of whatever it started meanwhile.
    char byte;
    DWORD n = 0;
    while (ReadFile(channel, &byte, 1, &n, nullptr)) {
    }
}

std::optional<ChildProgram> start_child_program(const std::string& program, const std::vector<std::string>& arguments,
                                                const ChildProgramOptions& options) {
    const std::wstring wide_program = widen(program);
    std::wstring command;
    {
        std::wstring line(32768, L'\0');
        WideText out{line.data(), line.size()};
        put_program(out, wide_program.c_str());
        for (const std::string& a : arguments) put_argument(out, widen(a).c_str());
        if (!out.fits) return std::nullopt;
        command.assign(line.data(), out.length);
    }

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE input_read = nullptr, input_write = nullptr;
    if (!CreatePipe(&input_read, &input_write, &inheritable, 0)) return std::nullopt;
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    HANDLE release_read = nullptr, release_write = nullptr;
    std::wstring release_entry;
    if (options.can_release_starter) {
        if (!CreatePipe(&release_read, &release_write, &inheritable, 0)) {
            CloseHandle(input_read);
            CloseHandle(input_write);
            return std::nullopt;
        }
        SetHandleInformation(release_read, HANDLE_FLAG_INHERIT, 0);
        release_entry = std::wstring(kReleaseVariable) + L"=" +
                        std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(release_write)));
    }
    std::wstring environment = environment_block(release_entry);

    HANDLE out = inheritable_copy(STD_OUTPUT_HANDLE);
    HANDLE err = inheritable_copy(STD_ERROR_HANDLE);
    Inheritance inherit;
    inherit.add(input_read);
    inherit.add(out);
    inherit.add(err);
    inherit.add(release_write);
    inherit.add(own_release_channel());

    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (options.outlives_starter) flags |= CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
    PROCESS_INFORMATION process{};
    DWORD error = 0;
    bool made = make_process(wide_program.c_str(), command.data(), environment.data(), flags, input_read, out, err,
                             inherit, process, error);
    if (!made && error == ERROR_ACCESS_DENIED && (flags & CREATE_BREAKAWAY_FROM_JOB)) {
        // A job this process was put in from outside that lets nothing leave.
        Inheritance again;
        for (DWORD i = 0; i < inherit.count; ++i) again.add(inherit.handles[i]);
        made = make_process(wide_program.c_str(), command.data(), environment.data(),
                            flags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), input_read, out, err, again,
                            process, error);
    }
    CloseHandle(input_read);
    if (out) CloseHandle(out);
    if (err) CloseHandle(err);
    if (release_write) CloseHandle(release_write);
    if (!made && !is_no_program(error)) {
        CloseHandle(input_write);
        if (release_read) CloseHandle(release_read);
        return std::nullopt;
    }

    auto state = std::make_shared<ChildProgram::State>();
    state->thread = current_thread_id();
    if (made) {
        CloseHandle(process.hThread);
        state->process = process.hProcess;
        state->release_read = release_read;
        std::lock_guard lock(g_started_mutex);
        started_programs().push_back(state);
    } else if (release_read) {
        CloseHandle(release_read);
    }
    if (made) write_all(input_write, options.input.data(), options.input.size());
    CloseHandle(input_write);
    return ChildProgram(std::move(state));
}

void release_starter() {
    std::lock_guard lock(g_release_mutex);
    static bool released = false;
    if (released) return;
    released = true;
    g_release_read = true;  // read now or never: the channel is closed below
    if (g_release_channel) {
        CloseHandle(g_release_channel);
        g_release_channel = nullptr;
        return;
    }
    wchar_t value[32];
    const DWORD n = GetEnvironmentVariableW(kReleaseVariable, value, ARRAYSIZE(value));
    if (n == 0 || n >= ARRAYSIZE(value)) return;
    wchar_t* end = nullptr;
    const unsigned long long number = std::wcstoull(value, &end, 10);
    if (end != value && *end == L'\0' && number != 0)
        CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(number)));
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
    // Everything in buffers on this stack: no allocation here.
    wchar_t wide_program[2048];
    wchar_t wide_argument[2048];
    wchar_t line[6144];
    if (!widen_into(program, wide_program, ARRAYSIZE(wide_program)) ||
        !widen_into(argument, wide_argument, ARRAYSIZE(wide_argument)))
        return false;
    WideText command{line, ARRAYSIZE(line)};
    line[0] = L'\0';
    put_program(command, wide_program);
    put_argument(command, wide_argument);
    if (!command.fits) return false;

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE input_read = nullptr, input_write = nullptr;
    if (!CreatePipe(&input_read, &input_write, &inheritable, 0)) return false;
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    HANDLE out = inheritable_copy(STD_OUTPUT_HANDLE);
    HANDLE err = inheritable_copy(STD_ERROR_HANDLE);
    Inheritance inherit;
    inherit.add(input_read);
    inherit.add(out);
    inherit.add(err);
    PROCESS_INFORMATION process{};
    DWORD error = 0;
    const bool made = make_process(wide_program, line, nullptr, 0, input_read, out, err, inherit, process, error);
    CloseHandle(input_read);
    if (out) CloseHandle(out);
    if (err) CloseHandle(err);
    if (!made) {
        CloseHandle(input_write);
        return is_no_program(error);  // a path that is no program "ends at once"
    }
    CloseHandle(process.hThread);
    write_all(input_write, input, length);
    CloseHandle(input_write);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace platform
