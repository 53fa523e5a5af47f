/*
 * Catches four fatal signals, passes a description of the fault to one process-wide handler, then
 * lets the system's default action end the process. Installation stores the handler and prepares
 * the calling thread's alternate stack before it registers the signals, so a fault arriving in
 * between finds both ready.
 */
#include "platform/crash_signals.h"

#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

std::atomic<FatalSignalHandler> g_handler{nullptr};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
// Kept per thread because sigaltstack sets the stack of the calling thread only.
thread_local bool t_stack_ready = false;

uintptr_t instruction_pointer(void* context) {
    if (!context) return 0;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    return 0;
#endif
}

void on_fatal_signal(int signo, siginfo_t* info, void* context) {
    FatalSignalInfo fatal{signo, info ? info->si_code : 0,
                          info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, instruction_pointer(context)};
    if (FatalSignalHandler handler = g_handler.load()) handler(fatal);
    // Hand the signal back to the system's default action.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    // The signal is blocked while its own handler runs, so without unblocking it the raise below
    // would stay pending instead of ending the process here.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signo);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signo);
}

}  // namespace

void prepare_fatal_signal_stack() {
    if (t_stack_ready) return;
    const std::size_t size = 64 * 1024;
    void* memory = std::malloc(size);  // kept for the thread's life
    if (!memory) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) == 0) t_stack_ready = true;
}

void install_fatal_signal_handler(FatalSignalHandler handler) {
    g_handler.store(handler);
    prepare_fatal_signal_stack();
    for (int signo : kSignals) {
        struct sigaction action{};
        action.sa_sigaction = &on_fatal_signal;
        // SA_ONSTACK moves the handler to the alternate stack, without which a stack overflow
        // would leave it no room to run.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
    }
}

void module_file_name_for_address(uintptr_t address, char* out, std::size_t out_size) {
    if (out_size == 0) return;
    out[0] = '\0';
    Dl_info info{};
    if (address == 0 || dladdr(reinterpret_cast<void*>(address), &info) == 0 || !info.dli_fname) return;
    const char* name = info.dli_fname;
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    std::size_t n = std::strlen(name);
    // Longer names are cut to leave room for the terminator: an out_size of 8 keeps 7 characters.
    if (n >= out_size) n = out_size - 1;
    std::memcpy(out, name, n);
    out[n] = '\0';
}

}  // namespace platform
