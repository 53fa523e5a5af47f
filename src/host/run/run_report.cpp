/*
 * Builds the end-of-run report from the recorded status, the process-wide counters and replay, and
 * the values its caller gathered. In headless mode the JSON text is assembled completely in
 * memory, in the order of the writer calls, before any output is made. The same string then goes
 * to the optional file and to standard output. The visible mode skips all of that and only hands a
 * recorded failure to the caller's error box. Counters are loaded one by one, so values still
 * changing during the build can belong to slightly different moments.
 */
#include "host/run/run_report.h"

#include <cstdio>
#include <system_error>

#include "host/run/input_replay.h"
#include "host/run/run_status.h"
#include "platform/file_system.h"

namespace qova::kelvane {

namespace {

// Guest-hook counters the summary lists; nothing increments them in this program.
constexpr const char* kGuestHookCounters[] = {
    "kv044_display_list_builder_entries", "kv044_ostask_builder_entries", "kv044_rsp_task_start_entries",
    "kv045_bootstrap_entries", "kv045_main_thread_create_entries", "kv045_display_list_callsite_entries",
    "kv046_display_list_producer_entries", "kv046_pre_call_gate_entries", "kv047_funcs9_caller_entries",
    "kv047_funcs9_call_gate_entries", "kv047_funcs10_caller_entries", "kv047_funcs10_mode_gate_entries",
    "kv047_funcs10_counter_gate_entries", "kv048_message_received_entries", "kv048_message_classifier_entries",
    "kv049_after_init_0_entries", "kv049_after_init_1_entries", "kv049_readiness_read_entries",
    "kv049_ready_continuation_entries", "kv049_after_virtual_init_entries", "kv049_after_startup_service_entries",
    "kv049_pre_initialize_entries", "kv049_message_loop_entries", "kv050_reset_state_entries",
    "kv050_reset_complete_entries", "kv050_indexed_init_complete_entries", "kv050_static_init_complete_entries",
    "kv050_service_init_complete_entries", "kv050_config_group_a_entries", "kv050_config_group_b_entries",
    "kv050_final_setup_entries", "kv051_chain_entry_entries", "kv051_after_44e1d0_entries",
    "kv051_after_404d84_entries", "kv051_after_2a2134_entries", "kv051_after_2982a8_entries",
};
// Ties the list to the document's fixed size: these 36 keys and the 43 written one by one make 79.
// Adding or dropping a name stops the build until the count is changed on purpose.
static_assert(sizeof kGuestHookCounters / sizeof kGuestHookCounters[0] == 36);

// Collects one line per key in call order. Only string values are quoted and escaped; booleans and
// numbers go in as bare JSON tokens. Keys are copied as they are, so they must not contain
// characters that JSON needs escaped, and nothing here detects a key written twice.
class SummaryWriter {
public:
    void string(const char* key, const std::string& value) { line(key, "\"" + escape_json_text(value) + "\""); }
    void boolean(const char* key, bool value) { line(key, value ? "true" : "false"); }
    void number(const char* key, uint64_t value) { line(key, std::to_string(value)); }
    std::string finish() { return "{\n" + body_ + "\n}\n"; }

private:
    void line(const char* key, const std::string& value) {
        // The separator goes in front of every line but the first, so the last line never ends in
        // a comma, which JSON forbids.
        if (!body_.empty()) body_ += ",\n";
        body_ += "  \"";
        body_ += key;
        body_ += "\": ";
        body_ += value;
    }
    std::string body_;
};

std::string hex16(uint64_t v) {
    // Sixteen digits and the terminating null.
    char buf[17];
    // Pads with leading zeros to a fixed width: 0x1F becomes "000000000000001F".
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

std::string build_gate6_summary(const RunReportInputs& in) {
    // Taken once under the status mutex, so the status, code and detail written below belong
    // together even if another thread records something meanwhile.
    RunStatusSnapshot status = run_status_snapshot();
    InputReplay& replay = input_replay();
    const bool replaying = input_replay_enabled(replay);
    // While a replay drives the game, controller 1 follows the host's own setting and not the
    // physical pad. With a replay, no pad and controller_present true, the report says
    // "standard_gamepad" although physical_controller_opened is false.
    const bool controller_1 = replaying ? in.controller_present : in.pad_connected;
    const RunCounters& c = run_counters();

    SummaryWriter w;
    w.string("schema", "qova.kelvane.gate6-summary.v1");
    w.string("status", status.status);
    w.string("failure_code", status.failure_code);
    w.string("detail", status.detail);
    // Written as a string because many JSON readers keep numbers as doubles, which cannot hold
    // every 64-bit value exactly.
    w.string("rom_xxh3_64", hex16(in.rom_xxh3_64));
    // The trailing spaces are part of the value and fill it to 20 characters.
    w.string("internal_name", "Zabor: Kelvane      ");
    w.string("save_type", "Controller Pak");
    w.string("controller_1", controller_1 ? "standard_gamepad" : "none");
    w.string("controller_input", replaying ? "diagnostic_replay" : "physical_sdl");
    w.boolean("physical_controller_opened", in.pad_connected);
    w.string("physical_controller_name", in.pad_device_name);
    w.boolean("controller_pak_present", in.pak_present);
    // A fixed 32 KiB whenever a pak is present, not a measured file size.
    w.number("controller_pak_size", in.pak_present ? 32768 : 0);
    w.number("controller_pak_read_count", in.pak_read_count);
    w.number("controller_pak_write_count", in.pak_write_count);
    w.boolean("controller_pak_selftest_executed", c.controller_pak_selftest_executed.load());
    w.boolean("controller_pak_selftest_passed", c.controller_pak_selftest_passed.load());
    w.boolean("input_replay_enabled", input_replay_enabled(replay));
    w.number("input_replay_event_count", input_replay_event_count(replay));
    w.boolean("compressed_code", false);
    w.string("entrypoint_address", "0x80000400");
    w.number("overlay_sections_registered", in.overlay_sections_registered);
    w.boolean("gfx_initialized", c.gfx_initialized.load());
    w.boolean("start_requested_after_gfx_init", c.start_requested_after_gfx_init.load());
    w.boolean("runtime_initialized", c.runtime_initialized.load());
    w.boolean("rdram_allocated_and_protected", c.rdram_allocated_and_protected.load());
    w.boolean("renderer_context_created", c.renderer_context_created.load());
    w.boolean("generated_entrypoint_invoked", c.generated_entrypoint_invoked.load());
    w.string("checkpoint", in.checkpoint);
    w.boolean("checkpoint_reached", c.checkpoint_reached.load());
    w.number("vi_count", c.vi_count.load());
    w.number("graphics_task_count", c.graphics_task_count.load());
    w.number("graphics_bridge_attempt_count", c.graphics_bridge_attempt_count.load());
    w.number("graphics_bridge_success_count", c.graphics_bridge_success_count.load());
    w.number("graphics_bridge_rejection_count", c.graphics_bridge_rejection_count.load());
    w.number("graphics_bridge_first_success_sequence", c.graphics_bridge_first_success_sequence.load());
    w.boolean("godot_live_bridge_enabled", in.live_frame);
    w.number("godot_live_frame_publish_count", c.godot_live_frame_publish_count.load());
    w.number("godot_live_frame_last_task_sequence", c.godot_live_frame_last_task_sequence.load());
    // The keys are written even though their value is fixed, so the set of keys is the same in
    // every report.
    for (const char* key : kGuestHookCounters) w.number(key, 0);
    w.number("screen_update_count", c.screen_update_count.load());
    w.number("malformed_graphics_task_count", c.malformed_graphics_task_count.load());
    w.boolean("sp_dp_completion_progress_observed", c.sp_dp_completion_progress_observed.load());
    w.boolean("renderer_shutdown_cleanly", c.renderer_shutdown_cleanly.load());
    return w.finish();
}

void write_gate6_summary(const RunReportInputs& in, const std::function<void(const std::string&)>& show_error_box) {
    if (!in.headless) {
        RunStatusSnapshot status = run_status_snapshot();
        // The callback may be empty; calling an empty std::function would throw.
        if (!status.failure_code.empty() && show_error_box) show_error_box(status.detail);
        return;
    }
    std::string document = build_gate6_summary(in);
    if (!in.summary_path.empty()) {
        // A bare file name has no folder to create: it goes to the working folder.
        std::filesystem::path folder = in.summary_path.parent_path();
        if (!folder.empty()) {
            // A nonzero result is the system's error code. The throw leaves before the file and
            // standard output are written, so a folder that cannot be made means no summary in
            // either place.
            if (int error = platform::file_system().make_folders(folder))
                throw std::filesystem::filesystem_error("create_directories", folder,
                                                        std::error_code(error, std::system_category()));
        }
        platform::write_whole_file(in.summary_path, document.data(), document.size());
    }
    std::fwrite(document.data(), 1, document.size(), stdout);
    // Pushes the document out of the stdio buffer before returning, so it does not depend on a
    // flush at process exit.
    std::fflush(stdout);
}

}  // namespace qova::kelvane
