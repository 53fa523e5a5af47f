#pragma once
// The crash reporter: the host's last word on a fatal failure. An unhandled
// fatal signal, the terminate handler and an unresolved guest function each
// end in exactly one report per process: a CRLF text file with a time-stamped
// name in the crash folder, the same text in crash-latest.txt and on standard
// error, and (when the game runs with desktop presentation) a window that
// shows it and can copy it. Then the process ends.
//
// The whole reporting path is async-signal-safe: it builds the report in
// memory reserved in advance (each event's failure text on the stack of the
// thread that met it) and writes it unbuffered; the window runs in a
// separate program, never in the faulting process. A fatal signal is reported
// on any thread started through platform/host_thread.h, a stack overflow
// included.
#include <cstdint>
#include <string>

namespace qova::kelvane {

// Stores the folder and the window flag, computes the executable's SHA-256
// and takes the product version, then installs the fatal-signal handler and
// the terminate handler. Called once, on the main thread.
void install_crash_reporter(const std::string& crash_folder, bool show_window);

// The program that shows the report window: it reads the report on standard
// input and takes the save message as its one argument. By default
// "kelvane-crash-dialog" beside the executable; an empty path shows no window.
void set_crash_dialog_program(const std::string& path);

// The runtime's unresolved-function handler: reports the missing guest
// function and ends the process with exit code 1. The context is ignored.
void report_unresolved_guest_function(void* context, uint32_t guest_address);

// The terminate handler: reports and ends the process with exit code 3.
[[noreturn]] void crash_terminate_handler();

// Builds, saves, prints and shows the report for `failure_text` (lines ending
// in CR LF). Returns true to the first caller only; every later caller on
// another thread blocks for ever. A caller on the reporting thread itself (a
// fault while reporting) gets false at once and must end the process.
bool write_crash_report(const char* failure_text);

// One report file: replaced whole, flushed to disk; true only when all of it landed.
bool write_crash_file(const char* path, const char* text, std::size_t length);

// The two values taken at installation ("unavailable" before or on failure).
std::string crash_executable_digest();
std::string crash_product_version();

inline constexpr const char* kCrashSavedMessage = "Report saved in your Kelvane profile. Use Copy Report to share it.";
inline constexpr const char* kCrashNotSavedMessage = "Could not save the report. Use Copy Report before closing.";

}  // namespace qova::kelvane
