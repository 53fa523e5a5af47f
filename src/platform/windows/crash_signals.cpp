// Fatal faults on Windows: a vectored exception handler, first in line, sees
// the fault before any frame-based handler is searched for. That way a fault
// in code made at run time (mod links, jumps written over functions), which
// has no unwind data the frame walk could follow, still reaches the reporter.
// The program catches no hardware exception itself, so every one of the codes
// below is the end of the process.
//
// A stack overflow leaves the faulting thread only the room the system keeps
// back below the stack (the stack guarantee asked for on every prepared
// thread), and that room is not always what was asked for (Wine, for one,
// keeps back about two pages whatever the guarantee), nor asked for at all on
// threads the program did not start. The report needs more than that: its
// texts, and the system calls that find the module and write the files. So
// the report of an overflow runs on a stack of its own, a fiber made when the
// handler is installed, to which the faulting thread switches: a fiber is
// still that thread (its id, its thread-local values), on other memory.
#include "platform/crash_signals.h"

#include <windows.h>
// The system's headers name a macro like the fault's field.
#undef exception_code

#include <atomic>
#include <cstring>

namespace platform {
namespace {

// Read by the vectored exception handler, which can reach nothing but process-wide state.
std::atomic<FatalSignalHandler> g_handler{nullptr};
std::atomic<bool> g_installed{false};

// Room the system keeps back on every prepared thread for handling a stack
// overflow: the exception's dispatch and the switch to the report's own
// stack run in it once the thread's own stack is used up.
constexpr ULONG kOverflowReserveBytes = 64 * 1024;

// The report's own stack for a stack overflow, made once with the handler
// and all committed then, so that a crash needs no memory of the system.
constexpr SIZE_T kReportStackBytes = 256 * 1024;
// Made once and used by the one overflow that is reported, which ends the
// process: process-wide state the handler reaches without any argument.
std::atomic<void*> g_report_fiber{nullptr};
std::atomic_flag g_report_fiber_taken = ATOMIC_FLAG_INIT;
// The overflow being reported, handed to the fiber (written before the switch).
FatalFault g_overflow_fault;

// The end an unhandled fault gets from the system, exit code and all,
// without waiting for a debugger or the error-reporting service.
[[noreturn]] void end_as_the_system_would(DWORD code) {
    TerminateProcess(GetCurrentProcess(), code);
    for (;;) Sleep(INFINITE);  // not reached: the call ends this thread too
}

void CALLBACK report_overflow(void*) {
    const FatalSignalHandler handler = g_handler.load();
    if (handler) handler(g_overflow_fault);
    end_as_the_system_would(g_overflow_fault.exception_code);
}

// Runs the handler for a stack overflow on the report's own stack; returns
// only when that cannot be done (the report then runs on what is left of the
// thread's stack).
void report_overflow_on_its_own_stack(const FatalFault& fault) {
    void* fiber = g_report_fiber.load();
    if (!fiber) return;
    if (g_report_fiber_taken.test_and_set()) {
        // Another thread's overflow is being reported on it, and that report
        // ends the process.
        for (;;) Sleep(INFINITE);
    }
    g_overflow_fault = fault;
    // A thread that already is a fiber (made one by a library) switches as it is.
    if (ConvertThreadToFiber(nullptr) || GetLastError() == ERROR_ALREADY_FIBER) SwitchToFiber(fiber);  // no return
    g_report_fiber_taken.clear();
}

// Already a fault of this kind: the codes the reporter prints are the
// system's own, so nothing is mapped.
bool is_fatal(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_FLT_UNDERFLOW:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_STACK_OVERFLOW:
        case EXCEPTION_NONCONTINUABLE_EXCEPTION:
        case EXCEPTION_INVALID_DISPOSITION:
            return true;
        default:
            return false;
    }
}

LONG CALLBACK on_exception(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    if (!record || !is_fatal(record->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    const FatalSignalHandler handler = g_handler.load();
    if (!handler) return EXCEPTION_CONTINUE_SEARCH;
    FatalFault fault{};
    fault.exception_code = record->ExceptionCode;
    fault.instruction_pointer = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    // A memory fault names the address it touched as its second parameter.
    if ((record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION || record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        record->NumberParameters >= 2)
        fault.fault_address = static_cast<uintptr_t>(record->ExceptionInformation[1]);
    if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW) report_overflow_on_its_own_stack(fault);
    handler(fault);
    end_as_the_system_would(record->ExceptionCode);
}

ULONG current_overflow_reserve() {
    ULONG bytes = 0;  // 0 asks without changing it
    return SetThreadStackGuarantee(&bytes) ? bytes : 0;
}

// A path buffer too large for a thread whose stack has run out, shared by
// the faulting threads one at a time; another one meanwhile uses a short
// buffer of its own.
wchar_t g_module_path[32768];
std::atomic_flag g_module_path_busy = ATOMIC_FLAG_INIT;

void copy_last_component(const wchar_t* path, DWORD length, char* out, std::size_t out_size) {
    const wchar_t* name = path;
    for (DWORD i = 0; i < length; ++i)
        if (path[i] == L'\\' || path[i] == L'/') name = path + i + 1;
    // In the process's narrow code page, as the report is read, and cut to
    // the room whole characters at a time (a surrogate pair is one).
    std::size_t used = 0;
    for (const wchar_t* p = name; p < path + length;) {
        const int units = (*p >= 0xD800 && *p < 0xDC00 && p + 1 < path + length) ? 2 : 1;
        char bytes[8];
        const int n = WideCharToMultiByte(CP_ACP, 0, p, units, bytes, sizeof bytes, nullptr, nullptr);
        if (n <= 0 || used + static_cast<std::size_t>(n) >= out_size) break;
        std::memcpy(out + used, bytes, static_cast<std::size_t>(n));
        used += static_cast<std::size_t>(n);
        p += units;
    }
    out[used] = '\0';
}

}  // namespace

bool prepare_fatal_signal_stack() {
    if (current_overflow_reserve() >= kOverflowReserveBytes) return true;
    ULONG bytes = kOverflowReserveBytes;
    return SetThreadStackGuarantee(&bytes) != 0;
}

bool has_fatal_signal_stack() { return current_overflow_reserve() >= kOverflowReserveBytes; }

void install_fatal_signal_handler(FatalSignalHandler handler) {
    g_handler.store(handler);
    prepare_fatal_signal_stack();
    if (!g_installed.exchange(true)) {
        // Without it an overflow is reported on what is left of the thread's stack.
        g_report_fiber.store(CreateFiberEx(kReportStackBytes, kReportStackBytes, FIBER_FLAG_FLOAT_SWITCH,
                                           &report_overflow, nullptr));
        AddVectoredExceptionHandler(1, &on_exception);
    }
}

void module_file_name_for_address(uintptr_t address, char* out, std::size_t out_size) {
    if (out_size == 0) return;
    out[0] = '\0';
    HMODULE module = nullptr;
    if (address == 0 ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module))
        return;
    if (!g_module_path_busy.test_and_set()) {
        const DWORD n = GetModuleFileNameW(module, g_module_path, ARRAYSIZE(g_module_path));
        if (n > 0 && n < ARRAYSIZE(g_module_path)) copy_last_component(g_module_path, n, out, out_size);
        g_module_path_busy.clear();
        return;
    }
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, path, ARRAYSIZE(path));
    if (n > 0 && n < ARRAYSIZE(path)) copy_last_component(path, n, out, out_size);
}

}  // namespace platform
