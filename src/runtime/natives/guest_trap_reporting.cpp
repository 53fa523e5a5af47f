/*
 * Turns a guest trap into one error text and then ends the trapping thread with an exception. A
 * caller may leave a detail first; the handler adds it to the text and clears it. The detail is
 * thread-local, so it must be set on the thread that traps.
 */
#include "runtime/natives/guest_trap_reporting.h"

#include <cstdio>

#include "runtime/memory/guest_trap.h"
#include "runtime/os/events/runtime_callbacks.h"
#include "runtime/os/threads/thread_terminated.h"

namespace recomp {
namespace {

// The trapping guest thread's own detail, read on that thread by the report (one per thread).
thread_local std::string t_trap_detail;

const char* trap_meaning(uint32_t code) {
    switch (code) {
        case kTrapDispatchFailed: return "no guest thread could be dispatched";
        case kTrapBadRequest: return "forbidden guest function or bad request";
        case kTrapGraphicsRefused: return "graphics task refused";
        case kTrapThreadReturned: return "dispatched guest thread returned";
        default: return "unknown trap";
    }
}

void report_trap_and_end_thread(uint32_t code, uint32_t value) {
    std::string text = guest_trap_report_text(code, value);
    // Cleared only after the text has been built from it, so a later trap on this thread does not
    // repeat it.
    t_trap_detail.clear();
    consoleos::show_error_message(text.c_str());
    throw consoleos::thread_terminated{};
}

}  // namespace

std::string guest_trap_report_text(uint32_t code, uint32_t value) {
    char head[160];
    std::snprintf(head, sizeof(head), "Guest code stopped: trap %u (%s) at 0x%08X", code, trap_meaning(code), value);
    std::string text = head;
    // Without a detail the text ends at the address, with no trailing colon.
    if (!t_trap_detail.empty()) {
        text += ": ";
        text += t_trap_detail;
    }
    return text;
}

void set_guest_trap_detail(std::string detail) { t_trap_detail = std::move(detail); }

void install_guest_trap_reporting() { set_guest_trap_handler(&report_trap_and_end_thread); }

}  // namespace recomp
