// The other process of the Windows platform tests: what it does is named by
// its first argument.
//   args <file> [arguments...]  writes each argument followed by a NUL, then
//                               its standard input, to <file>; exits 0
//   copy-to=<file>             copies its standard input to <file>
//   exit <n>                    exits with status n
//   sleep                       waits until it is ended
//   release <before> <after>    writes <before>, releases its starter, waits
//                               a second, writes <after>
//   parent <file> <rule>        starts a sleeper ("sleep") of its own, with
//                               end_children_with_their_parent() first when
//                               <rule> is 1, writes the sleeper's process id
//                               to <file> and waits until it is ended
//   fault <kind> <file>         installs a fatal-fault handler that writes the
//                               fault to <file>, then makes the fault
//   quit <event>                installs the quit handlers, sends its own console
//                               the event (0 Ctrl+C, 1 Ctrl+Break), exits 0
//                               once the quit flag is seen, 1 when not within
//                               five seconds, 2 when the event cannot be sent
//   read-shared <name> <bytes>  maps the shared memory <name> for reading and
//                               writes its first <bytes> bytes to standard
//                               output
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/child_processes.h"
#include "platform/child_program.h"
#include "platform/crash_signals.h"
#include "platform/quit_signals.h"
#include "platform/shared_memory.h"

namespace {

char g_report_path[4096];

void on_fault(const platform::FatalFault& fault) {
    char module[512];
    platform::module_file_name_for_address(fault.instruction_pointer, module, sizeof module);
    char text[1024];
    const int n = std::snprintf(text, sizeof text, "%08X %llX %s", static_cast<unsigned>(fault.exception_code),
                                static_cast<unsigned long long>(fault.fault_address), module);
    HANDLE file = CreateFileA(g_report_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(file);
}

volatile int g_zero = 0;
// Where the access fault writes: read at run time, so the compiler sees no
// write to a known bad address.
volatile std::uintptr_t g_fault_address = 0x10;

// Recurses until the stack is gone: the overflow is what the fault mode asks for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int recurse(int depth) {
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    return recurse(depth + 1) + pad[0];
}
#pragma GCC diagnostic pop

std::string self_path() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    if (mode == "args" && argc >= 3) {
        std::string out;
        for (int i = 3; i < argc; ++i) {
            out += argv[i];
            out += '\0';
        }
        std::string input;
        char buffer[65536];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
            input.append(buffer, n);
        std::ofstream(argv[2], std::ios::binary) << out << input;
        return 0;
    }
    if (mode.rfind("copy-to=", 0) == 0) {
        std::string input;
        char buffer[65536];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
            input.append(buffer, n);
        std::ofstream(mode.substr(8), std::ios::binary) << input;
        return 0;
    }
    if (mode == "exit") return argc >= 3 ? std::atoi(argv[2]) : 0;
    if (mode == "sleep") {
        Sleep(INFINITE);
        return 0;
    }
    if (mode == "release" && argc >= 4) {
        std::ofstream(argv[2]) << "x";
        platform::release_starter();
        Sleep(1000);
        std::ofstream(argv[3]) << "x";
        return 0;
    }
    if (mode == "parent" && argc >= 4) {
        if (std::strcmp(argv[3], "1") == 0) platform::end_children_with_their_parent();
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::string command = "\"" + self_path() + "\" sleep";
        if (!CreateProcessA(self_path().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return 101;
        std::ofstream(argv[2]) << process.dwProcessId;
        Sleep(INFINITE);
        return 0;
    }
    if (mode == "fault" && argc >= 4) {
        std::strncpy(g_report_path, argv[3], sizeof g_report_path - 1);
        platform::install_fatal_signal_handler(&on_fault);
        const std::string kind = argv[2];
        if (kind == "access") *reinterpret_cast<volatile int*>(g_fault_address) = 1;
        if (kind == "divide") return 10 / g_zero;
        if (kind == "illegal") __builtin_trap();
        if (kind == "overflow") return recurse(0);
        return 102;
    }
    if (mode == "quit" && argc >= 3) {
        platform::install_quit_signal_handlers();
        if (platform::quit_signal_received()) return 3;
        if (!GenerateConsoleCtrlEvent(static_cast<DWORD>(std::atoi(argv[2])), 0)) return 2;
        for (int i = 0; i < 500; ++i) {
            if (platform::quit_signal_received()) return 0;
            Sleep(10);
        }
        return 1;
    }
    if (mode == "read-shared" && argc >= 4) {
        platform::SharedMemoryRegion region;
        platform::SharedMemoryFailure failure;
        const std::size_t bytes = std::strtoul(argv[3], nullptr, 10);
        if (!region.open_read_only(argv[2], bytes, failure)) return 103;
        std::fwrite(region.data(), 1, bytes, stdout);
        return 0;
    }
    return 100;
}
