/*
 * Keeps the run's outcome in one mutex-guarded record and its progress in a set of atomics.
 * Recording a failure or a pass during the run writes the record first, then raises the shutdown
 * flag and calls the quit hook with the mutex released. Start-up failures only write the record.
 * Readers get a copied snapshot, and the exit code is worked out from such a copy.
 */
#include "host/run/run_status.h"

#include <memory>
#include <mutex>

namespace qova::kelvane {

namespace {

struct RunStatusRecord {
    std::mutex mutex;
    std::string status = "starting";
    std::string failure_code;
    std::string detail;
};

RunStatusRecord& record() {
    static RunStatusRecord r;
    return r;
}

// The run's quit, called by record_run_failure from any runtime thread (no object reaches them).
std::atomic<RunQuitHook> g_quit_hook{nullptr};

void request_shutdown() {
    // Raised before the hook and also without one, so loops that poll the flag, like the deadline
    // watchdog, still end.
    run_counters().shutdown_requested.exchange(1);
    // Loaded once, so the null test and the call use the same pointer.
    if (RunQuitHook hook = g_quit_hook.load()) hook();
}

}  // namespace

RunCounters& run_counters() {
    static RunCounters counters;
    return counters;
}

void set_run_quit_hook(RunQuitHook hook) { g_quit_hook.store(hook); }

void reset_run_status_for_testing() {
    {
        RunStatusRecord& r = record();
        std::lock_guard lock(r.mutex);
        r.status = "starting";
        r.failure_code.clear();
        r.detail.clear();
    }
    // Atomics cannot be assigned: the counters are made again in place.
    RunCounters& counters = run_counters();
    std::destroy_at(&counters);
    std::construct_at(&counters);
    g_quit_hook.store(nullptr);
}

void record_run_failure(std::string failure_code, std::string detail) {
    {
        RunStatusRecord& r = record();
        std::lock_guard lock(r.mutex);
        // The test looks at the code, not the status: a failure after a passed checkpoint still
        // turns the run to "failed".
        if (r.failure_code.empty()) {
            r.status = "failed";
            r.failure_code = std::move(failure_code);
            r.detail = std::move(detail);
        }
    }
    request_shutdown();  // outside the mutex: quitting takes the runtime's own locks
}

void record_checkpoint_passed(std::string detail) {
    {
        RunStatusRecord& r = record();
        std::lock_guard lock(r.mutex);
        r.status = "passed";
        r.detail = std::move(detail);
    }
    request_shutdown();
}

void record_startup_failure(std::string failure_code, std::string detail) {
    RunStatusRecord& r = record();
    std::lock_guard lock(r.mutex);
    r.status = "failed";
    r.failure_code = std::move(failure_code);
    r.detail = std::move(detail);
}

RunStatusSnapshot run_status_snapshot() {
    RunStatusRecord& r = record();
    std::lock_guard lock(r.mutex);
    return {r.status, r.failure_code, r.detail};
}

// Goes by the failure code alone, so a status of "passed" does not by itself mean 0.
int run_exit_code(const RunStatusSnapshot& snapshot) { return snapshot.failure_code.empty() ? 0 : 6; }

std::string escape_json_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            // The casts matter where char is signed: the byte 0xC3 would be negative and wrongly
            // count as below 0x20.
            default:
                // Every other control character must be escaped too, or the
                // report is not JSON; non-ASCII UTF-8 bytes stay as they are.
                if (static_cast<unsigned char>(c) < 0x20) {
                    static const char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                    out += kHex[static_cast<unsigned char>(c) & 0xF];
                } else {
                    out += c;
                }
                break;
        }
    }
    return out;
}

}  // namespace qova::kelvane
