#include "platform/crash_signals.h"

#include "platform/linux/signal_exception_codes.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {

namespace {

// Read by the fatal-signal handler, which can reach nothing but process-wide state.
std::atomic<FatalSignalHandler> g_handler{nullptr};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Big enough for the reporter's work on a thread whose own stack is used up
// (the module lookup and the report text), with a guard page below it so that
// an overflow on the alternate stack faults instead of writing over memory.
constexpr std::size_t kAltStackBytes = 64 * 1024;

// The calling thread's alternate stack: made once, released when the thread
// ends (threads come and go with the game's guest threads).
struct ThreadAltStack {
    void* mapping = nullptr;
    std::size_t mapping_bytes = 0;
    bool ready = false;
    ~ThreadAltStack() {
        if (!mapping) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mapping, mapping_bytes);
    }
};
// Each thread's own signal stack: the kernel switches to it per thread, so it is per thread.
thread_local ThreadAltStack t_stack;

bool alt_stack_in_place() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size > 0;
}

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
    FatalFault fatal{exception_code_for_signal(signo, info ? info->si_code : 0),
                     info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, instruction_pointer(context)};
    if (FatalSignalHandler handler = g_handler.load()) handler(fatal);
    // Hand the signal back to the system's default action.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signo);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signo);
}

}  // namespace

uint32_t exception_code_for_signal(int signal_number, int signal_code) {
    switch (signal_number) {
        case SIGSEGV: return 0xC0000005u;
        case SIGBUS: return signal_code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
        case SIGILL: return 0xC000001Du;
        case SIGFPE:
            if (signal_code == FPE_INTDIV) return 0xC0000094u;
            if (signal_code == FPE_INTOVF) return 0xC0000095u;
            return 0xC0000090u;
        default: return static_cast<uint32_t>(signal_number);
    }
}

bool prepare_fatal_signal_stack() {
    if (t_stack.ready) return true;
    // One set up by someone else (a sanitizer's run time) serves as well.
    if (alt_stack_in_place()) return t_stack.ready = true;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = kAltStackBytes + page;
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return false;
    if (mprotect(mapping, page, PROT_NONE) != 0) {
        munmap(mapping, bytes);
        return false;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kAltStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, bytes);
        return false;
    }
    t_stack.mapping = mapping;
    t_stack.mapping_bytes = bytes;
    return t_stack.ready = true;
}

bool has_fatal_signal_stack() { return alt_stack_in_place(); }

void install_fatal_signal_handler(FatalSignalHandler handler) {
    g_handler.store(handler);
    prepare_fatal_signal_stack();
    for (int signo : kSignals) {
        struct sigaction action{};
        action.sa_sigaction = &on_fatal_signal;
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
    if (n >= out_size) n = out_size - 1;
    std::memcpy(out, name, n);
    out[n] = '\0';
}

}  // namespace platform
