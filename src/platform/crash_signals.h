#pragma once
// Fatal-signal interception for the crash reporter. The handler runs on an
// alternate signal stack, so a stack overflow can still be reported; it must
// do only async-signal-safe work.
#include <cstddef>
#include <cstdint>

namespace platform {

struct FatalSignalInfo {
    int signal_number;
    int signal_code;               // si_code
    uintptr_t fault_address;       // si_addr
    uintptr_t instruction_pointer; // from the signal context, 0 when unknown
};

using FatalSignalHandler = void (*)(const FatalSignalInfo& info);

// Installs `handler` for SIGSEGV, SIGBUS, SIGILL and SIGFPE (replacing any
// earlier handler). It runs on the faulting thread's alternate stack: the
// calling thread gets one here, and every thread started through
// platform/host_thread.h gets one before its body runs. After the handler
// returns the default action is restored and the signal raised again, so the
// process ends the way the system ends it for that signal.
void install_fatal_signal_handler(FatalSignalHandler handler);

// Gives the calling thread an alternate signal stack, released when the thread
// ends; a thread that already has one keeps it. Idempotent. False when the
// system refused (the thread then runs without one).
bool prepare_fatal_signal_stack();

// Whether the calling thread has an alternate signal stack.
bool has_fatal_signal_stack();

// The file name (last path component) of the loaded module that contains
// `address`, written into `out` (NUL-terminated); empty when none does.
void module_file_name_for_address(uintptr_t address, char* out, std::size_t out_size);

}  // namespace platform
