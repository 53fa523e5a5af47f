#pragma once
// Fatal-fault interception for the crash reporter. The handler runs on stack
// room set aside for it (an alternate signal stack, or the room the system
// keeps back for a stack overflow), so a stack overflow can still be
// reported; it must do only async-signal-safe work.
#include <cstddef>
#include <cstdint>

namespace platform {

// One fatal fault, described the same way on every system.
struct FatalFault {
    // The code the console port's report readers know for the same fault:
    // access violation 0xC0000005, in-page error 0xC0000006, misaligned data
    // 0x80000002, illegal instruction 0xC000001D, integer divide by zero
    // 0xC0000094, integer overflow 0xC0000095, other floating-point faults
    // 0xC0000090; a fault without one of its own gives the system's number for it.
    uint32_t exception_code;
    uintptr_t fault_address;       // the address accessed, 0 when unknown
    uintptr_t instruction_pointer; // where the fault happened, 0 when unknown
};

using FatalSignalHandler = void (*)(const FatalFault& fault);

// Installs `handler` for the faults that end the process (bad memory access,
// bus error, illegal instruction, arithmetic fault), replacing any earlier
// handler. It runs on the faulting thread's alternate stack: the calling thread
// gets one here, and every thread started through platform/host_thread.h gets
// one before its body runs. After the handler
// returns the process ends the way the system ends it for that fault.
void install_fatal_signal_handler(FatalSignalHandler handler);

// Gives the calling thread its fault-handling stack room (an alternate signal
// stack, or on Windows a stack guarantee), released when the thread ends; a
// thread that already has it keeps it. Idempotent. False when the system
// refused (the thread then runs without one).
bool prepare_fatal_signal_stack();

// Whether the calling thread has that room.
bool has_fatal_signal_stack();

// The file name (last path component) of the loaded module that contains
// `address`, written into `out` (NUL-terminated); empty when none does.
void module_file_name_for_address(uintptr_t address, char* out, std::size_t out_size);

}  // namespace platform
