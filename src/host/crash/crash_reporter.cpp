#include "host/crash/crash_reporter.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "host/crash/crash_text.h"
#include "platform/child_program.h"
#include "platform/crash_signals.h"
#include "platform/file_digest.h"
#include "platform/process_exit.h"
#include "platform/process_identity.h"
#include "platform/signal_safe_files.h"
#include "platform/standard_streams.h"

namespace qova::kelvane {

namespace {

constexpr std::size_t kPathCapacity = 4096;

// Everything the fatal path uses is reserved here, in advance, or on the
// reporting thread's own stack: each event builds its failure text in a buffer
// of its own, so that two events at once cannot mix their texts before the
// gate has chosen one of them.
constexpr std::size_t kFailureCapacity = 1024;

struct CrashState {
    char folder[kPathCapacity] = "";
    char dialog_program[kPathCapacity] = "";
    char digest[80] = "unavailable";
    char version[64] = "unavailable";
    bool show_window = true;
    std::atomic<int> gate{0};
    std::atomic<int> reporter_tid{0};
    // Touched only by the thread that took the gate.
    char report[32768];
    char name[256];
    char path[kPathCapacity + 256];
};

// Read by the fatal-signal and terminate handlers, which can reach nothing but process-wide state.
CrashState g_state;

void copy_into(char* dest, std::size_t capacity, const std::string& value) {
    std::size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
    std::memcpy(dest, value.data(), n);
    dest[n] = '\0';
}

void join_path(CrashTextBuffer& out, const char* folder, const char* name) {
    out.clear();
    out.append(folder);
    out.append("/");
    out.append(name);
}

void show_window(const char* report, std::size_t length, const char* message) {
    if (g_state.dialog_program[0] == '\0') return;
    platform::run_program_with_input(g_state.dialog_program, message, report, length);
}

void on_fatal_signal(const platform::FatalFault& fault) {
    char failure[kFailureCapacity + 512];  // the text around the module name, and the name
    CrashTextBuffer text(failure, sizeof failure);
    char module[512];
    platform::module_file_name_for_address(fault.instruction_pointer, module, sizeof module);
    text.append("Failure: unhandled native exception\r\nException code: ");
    append_exception_code(text, fault.exception_code, 8);
    text.append("\r\nFault module: ");
    text.append(module);
    text.append("\r\nGuest function at fault: unknown (native exception)\r\n");
    // On return (also when the fault happened while reporting) the signal's
    // default action ends the process.
    write_crash_report(text.data());
}

}  // namespace

bool write_crash_file(const char* path, const char* text, std::size_t length) {
    return platform::write_file_signal_safe(path, text, length);
}

bool write_crash_report(const char* failure_text) {
    CrashState& s = g_state;
    const int self = platform::current_thread_id();
    if (s.gate.exchange(1) == 1) {
        // A fault inside the report itself: waiting here would hang for ever.
        if (s.reporter_tid.load() == self) return false;
        platform::wait_for_process_end();  // the first reporter ends the process
    }
    s.reporter_tid.store(self);
    const CrashTime when = crash_time_now();  // one instant for the text and the file name
    CrashTextBuffer report(s.report, sizeof s.report);
    build_crash_report(report, s.version, s.digest, when, failure_text);

    bool saved = false;
    if (platform::make_folders_signal_safe(s.folder)) {
        CrashTextBuffer name(s.name, sizeof s.name);
        build_crash_file_name(name, when, static_cast<uint64_t>(platform::current_process_id()));
        CrashTextBuffer path(s.path, sizeof s.path);
        join_path(path, s.folder, name.data());
        saved = write_crash_file(path.data(), report.data(), report.size());
        join_path(path, s.folder, "crash-latest.txt");
        saved = write_crash_file(path.data(), report.data(), report.size()) || saved;
    }
    const char* message = saved ? kCrashSavedMessage : kCrashNotSavedMessage;
    platform::write_standard_error(report.data(), report.size());
    if (s.show_window) show_window(report.data(), report.size(), message);
    return true;
}

void install_crash_reporter(const std::string& crash_folder, bool show) {
    CrashState& s = g_state;
    copy_into(s.folder, sizeof s.folder, crash_folder);
    s.show_window = show;
    if (auto exe = platform::executable_path()) {
        if (auto digest = platform::file_sha256_hex(*exe)) copy_into(s.digest, sizeof s.digest, *digest);
        if (s.dialog_program[0] == '\0') {
            // Beside the program, by the system's own path rules (the path is UTF-8).
            const std::u8string exe_text(reinterpret_cast<const char8_t*>(exe->data()), exe->size());
            const std::u8string dialog =
                std::filesystem::path(exe_text).replace_filename(KV_CRASH_DIALOG_FILE_NAME).u8string();
            copy_into(s.dialog_program, sizeof s.dialog_program,
                      std::string(reinterpret_cast<const char*>(dialog.data()), dialog.size()));
        }
    }
    copy_into(s.version, sizeof s.version, KV_PRODUCT_VERSION);
    platform::install_fatal_signal_handler(&on_fatal_signal);
    std::set_terminate(&crash_terminate_handler);
}

void set_crash_dialog_program(const std::string& path) {
    copy_into(g_state.dialog_program, sizeof g_state.dialog_program, path);
    if (path.empty()) g_state.dialog_program[0] = '\0';
}

void report_unresolved_guest_function(void* context, uint32_t guest_address) {
    char failure[kFailureCapacity];
    CrashTextBuffer text(failure, sizeof failure);
    text.append("Failure: unresolved guest callable\r\nMissing guest function: ");
    append_exception_code(text, guest_address, 8);
    text.append("\r\n");
    write_crash_report(text.data());
    platform::quick_exit_process(1);
}

void crash_terminate_handler() {
    write_crash_report("Failure: C++ terminate\r\nGuest function at fault: unknown\r\n");
    platform::quick_exit_process(3);
}

std::string crash_executable_digest() { return g_state.digest; }
std::string crash_product_version() { return g_state.version; }

}  // namespace qova::kelvane
