// The diagnostics' counters, timing table and report, through the process-wide
// entry points the engine, the presenter and the input callback call.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_diagnostics_state.h"
#include "diagnostics_fixture.h"

namespace qova::kelvane::audio {
namespace {

using testing::DiagnosticsTest;
using json = nlohmann::ordered_json;

// Turns a channel into the plain index that record_audio_timing takes. The percentile test also
// uses it to count its way to the channel's record in the report, so the enum's order and the
// report's order must agree.
constexpr uint32_t ch(AudioTimingChannel channel) { return static_cast<uint32_t>(channel); }

TEST_F(DiagnosticsTest, OffWritesNothingAndClockReadsGiveZero) {
    // SetUp only prepares the folder and the path. No variable is set by the fixture before this
    // call, so configuring here, without configure(), leaves the diagnostics off.
    configure_audio_diagnostics(kAudioImplementationId);
    EXPECT_FALSE(audio_metrics_enabled());
    EXPECT_EQ(audio_metrics_now(), 0);
    count_audio_event(AudioCounter::tasks, 5);
    write_audio_report();
    // Looking at the whole folder rather than at report.json also catches a temporary file left
    // beside it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(audio_verification_due());
    EXPECT_FALSE(audio_control_file_configured());
}

// Durations fall into buckets of fixed width and a percentile is reported as the upper edge of the
// bucket that holds it, so it can lie above the true maximum. The maximum itself is kept exactly.
TEST_F(DiagnosticsTest, PercentilesAreBucketUpperBounds) {
    struct Case {
        const char* what;
        AudioTimingChannel channel;
        std::vector<uint64_t> durations_ns;
        // Held as json because a percentile may be null as well as a number: null when it falls in
        // the overflow bucket, which has no upper edge, and 0 when the channel has no samples.
        json p50, p95, p99, max_us;
    };
    // In "three", 130000 and 149999 ns both divide by 25 us to bucket 5, whose upper edge is 6 *
    // 25 = 150 us, just over the maximum of 149.999. In "coarse", bucket 1000 ends at 1001 * 100 =
    // 100100 us.
    const Case cases[] = {
        // 100 ms is 4000 widths of 25 us: the overflow bucket.
        {"100 ms", AudioTimingChannel::output, {100000000}, nullptr, nullptr, nullptr, 100000.0},
        // buckets {0: 1, 5: 2}: needed 2 for p50 and 3 for p95 and p99.
        {"three", AudioTimingChannel::producer, {10000, 130000, 149999}, 150, 150, 150, 149.999},
        // a 100 us channel: 100 ms is bucket 1000.
        {"coarse", AudioTimingChannel::frame_interval, {100000000}, 100100, 100100, 100100, 100000.0},
        {"none", AudioTimingChannel::gain_read, {}, 0, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        configure();
        // The last argument, 1, is the gameplay context, which is why the record is looked up
        // under "gameplay" below.
        for (uint64_t ns : c.durations_ns) record_audio_timing(ch(c.channel), ns, 1);
        const json report = written_report();
        // The record is reached by position, not by name: the iterator starts at the first channel
        // and steps forward once per index. This works because the ordered json type keeps the
        // members as the file has them.
        auto channel = report["timings"]["gameplay"].items().begin();
        for (uint32_t i = 0; i < ch(c.channel); ++i) ++channel;
        const json& record = channel.value();
        EXPECT_EQ(record["count"], c.durations_ns.size());
        EXPECT_EQ(record["p50_bucket_upper_us"], c.p50);
        EXPECT_EQ(record["p95_bucket_upper_us"], c.p95);
        EXPECT_EQ(record["p99_bucket_upper_us"], c.p99);
        EXPECT_DOUBLE_EQ(record["max_us"].get<double>(), c.max_us.get<double>());
        // The first menu channel is the producer, so the "three" case, which records to that
        // channel under gameplay, shows that contexts do not share their samples.
        EXPECT_EQ(report["timings"]["menu"].begin()->at("count"), 0);
    }
}

TEST_F(DiagnosticsTest, DelaysAreClampedToTenMinutes) {
    struct Case {
        const char* value;
        int64_t seconds;
    };
    // A null value stands for an unset variable. Leading blanks are skipped and parsing stops at
    // the first character that is not a digit, so "12s" gives 12 and "abc" gives 0. A number too
    // long for the integer type ends at the upper limit instead of wrapping.
    const Case cases[] = {{nullptr, 0}, {"900", 600}, {"-5", 0}, {"600", 600}, {"12s", 12},
                          {"abc", 0},   {" 7", 7},    {"99999999999999999999999", 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        EXPECT_EQ(diagnostics::parse_delay_seconds(c.value), c.seconds * 1000000000);
    }
    // The same limits through the environment: 900 seconds becomes 600 and -5 becomes 0 by the
    // time the settings hold them in nanoseconds. 600 seconds is 6e11 ns, which needs 64 bits.
    configure({{"QOVA_AUDIO_VERIFY_AFTER_SECONDS", "900"}, {"QOVA_AUDIO_CAPTURE_AFTER_SECONDS", "-5"}});
    EXPECT_EQ(diagnostics::settings().verify_delay_ns, 600 * int64_t{1000000000});
    EXPECT_EQ(diagnostics::settings().capture_delay_ns, 0);
}

TEST_F(DiagnosticsTest, SubmissionAndQueueExtremes) {
    configure();
    // Before any sample the minima are written as 0, not as a large starting value. A reader of
    // the report tells "nothing seen" from a real queue minimum of 0 by queue_observations.
    json before = written_report();
    EXPECT_EQ(before["smallest_submission_frames"], 0);
    EXPECT_EQ(before["largest_submission_frames"], 0);
    EXPECT_EQ(before["queue_min_frames"], 0);
    EXPECT_EQ(before["queue_observations"], 0);

    // Each call counts as one submission: the amounts are summed to 1800, and each amount is also
    // compared with the smallest and largest so far. Splitting or merging calls would keep the sum
    // but change the extremes.
    count_audio_event(AudioCounter::submitted_frames, 800);
    count_audio_event(AudioCounter::submitted_frames, 400);
    count_audio_event(AudioCounter::submitted_frames, 600);
    observe_audio_queue(0, true, false);    // priming and empty: counted as such only
    observe_audio_queue(900, true, false);  // priming: nothing
    // Only this observation and the next one count. Had the priming 900 been taken, the maximum
    // would be 900 instead of 100; had the skipped 7 been taken, the minimum would be 7 instead of
    // 50.
    observe_audio_queue(100, false, false);
    observe_audio_queue(50, false, false);
    observe_audio_queue(7, false, true);  // skipped
    const json after = written_report();
    EXPECT_EQ(after["smallest_submission_frames"], 400);
    EXPECT_EQ(after["largest_submission_frames"], 800);
    EXPECT_EQ(after["counters"]["submitted_frames"], 1800);
    EXPECT_EQ(after["queue_observations"], 2);
    EXPECT_EQ(after["queue_min_frames"], 50);
    EXPECT_EQ(after["queue_max_frames"], 100);
    EXPECT_EQ(after["counters"]["priming_empty_observations"], 1);
}

// A pause is counted on the change into guest_pause, not on each call that reports it, so setting
// the same context twice adds one. Empty edges are booked to the context in force when they are
// counted.
TEST_F(DiagnosticsTest, PausesAndEmptyEdgesFollowTheContext) {
    configure();
    set_audio_measurement_context(AudioMeasurementContext::gameplay);
    count_audio_event(AudioCounter::observed_empty_edges, 1);
    set_audio_measurement_context(AudioMeasurementContext::guest_pause);
    set_audio_measurement_context(AudioMeasurementContext::guest_pause);
    count_audio_event(AudioCounter::observed_empty_edges, 2);
    json report = written_report();
    EXPECT_EQ(report["counters"]["intentional_pauses"], 1);
    EXPECT_EQ(report["observed_empty_edges_by_context"], json::parse(R"({"menu":0,"gameplay":1,"guest_pause":2})"));
    set_audio_measurement_context(AudioMeasurementContext::menu);
    // Leaving for the menu and coming back is a new entry, which raises the count to 2.
    set_audio_measurement_context(AudioMeasurementContext::guest_pause);
    EXPECT_EQ(written_report()["counters"]["intentional_pauses"], 2);
    // Leaves the shared context at menu, so the test does not end in a pause.
    set_audio_measurement_context(AudioMeasurementContext::menu);
}

// An interval needs two successive calls of one kind in the same context, so the number of
// intervals trails the number of work samples: two gameplay renders give one frame interval, and
// the single menu render gives none.
TEST_F(DiagnosticsTest, FramesPresentationsAndInput) {
    configure();
    record_render_work(AudioMeasurementContext::gameplay, 2000000, true);
    record_render_work(AudioMeasurementContext::gameplay, 3000000, true);
    record_render_work(AudioMeasurementContext::menu, 1000000, true);  // a new context: no interval
    record_presentation_work(AudioMeasurementContext::menu, 500000);
    record_presentation_work(AudioMeasurementContext::menu, 500000);
    record_audio_input_poll(false, false, 0, false);
    record_audio_input_poll(true, true, 0x8000, false);
    record_audio_input_poll(true, true, 0x0010, true);
    const json report = written_report();
    EXPECT_EQ(audio_measurement_context(), static_cast<int32_t>(AudioMeasurementContext::menu));
    const json& gameplay = report["timings"]["gameplay"];
    EXPECT_EQ(gameplay["frame_interval"]["count"], 1);
    EXPECT_EQ(gameplay["render_work"]["count"], 2);
    // The mean of 2 ms and 3 ms, written in microseconds.
    EXPECT_DOUBLE_EQ(gameplay["render_work"]["mean_us"].get<double>(), 2500.0);
    EXPECT_EQ(report["timings"]["menu"]["frame_interval"]["count"], 0);
    EXPECT_EQ(report["timings"]["menu"]["presentation_interval"]["count"], 1);
    EXPECT_EQ(report["timings"]["menu"]["presentation_work"]["count"], 2);
    EXPECT_EQ(report["independent_presentation"], true);
    EXPECT_EQ(report["input_calls"], 3);
    EXPECT_EQ(report["input_nonzero_calls"], 2);
    // The buttons of all polls are joined by OR: 0x8000 | 0x0010 = 0x8010.
    EXPECT_EQ(report["input_button_union"], 0x8010);
    EXPECT_EQ(report["input_replay_armed"], true);
    EXPECT_EQ(report["save_profile_ready"], true);
    EXPECT_GE(report["input_armed_after_seconds"].get<double>(), 0.0);

    configure();  // a new configuration: no interval reaches back into the old one
    // The last render before this was also in the menu, so a start time kept from the old
    // configuration would show up here as one interval.
    record_render_work(AudioMeasurementContext::menu, 1000000, false);
    EXPECT_EQ(written_report()["timings"]["menu"]["frame_interval"]["count"], 0);
    EXPECT_EQ(written_report()["independent_presentation"], false);
}

TEST_F(DiagnosticsTest, ReportHasEveryMemberInOrderInFiveLines) {
    configure({{"QOVA_AUDIO_WORKLOAD", "menu idle"}});
    count_audio_event(AudioCounter::tasks, 3);
    write_audio_report();
    const std::string text = read_file(report);
    std::vector<std::string> lines;
    // Splits the text at newlines by hand so that a last line without its newline fails, where
    // std::getline would accept it.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "every line ends with a newline";
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "{");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // line begins with this text.
    EXPECT_EQ(lines[1].rfind("\"schema\":1,\"implementation\":\"repaired-sdl2-queue\",", 0), 0u);
    EXPECT_EQ(lines[1].back(), ',');
    // The blank in "menu idle" is at offset 4, so the first blank of the line must be that one.
    EXPECT_EQ(lines[1].find(' ') , lines[1].find("menu idle") + 4) << "no blanks but the workload's own";
    EXPECT_EQ(lines[2].rfind("\"timings\":{", 0), 0u);
    EXPECT_EQ(lines[2].back(), ',');
    EXPECT_EQ(lines[3].rfind("\"measurement_limits\":\"Queue-empty edges are observations", 0), 0u);
    EXPECT_EQ(lines[4], "}");

    const json report_json = json::parse(text);
    struct Member {
        const char* key;
        json::value_t type;
    };
    using T = json::value_t;
    // The members in the order the file must have them. The parser gives number_unsigned only to
    // whole numbers without a minus sign, so that type also rules out negative values and
    // fractions.
    const Member members[] = {
        {"schema", T::number_unsigned},         {"implementation", T::string},
        {"workload", T::string},                {"elapsed_seconds", T::number_float},
        {"task_rate_hz", T::number_float},      {"device_state", T::string},
        {"last_device_error", T::string},       {"guest_rate_hz", T::number_unsigned},
        {"device_quantum_frames", T::number_unsigned}, {"priming_target_frames", T::number_unsigned},
        {"queue_bound_frames", T::number_unsigned},    {"queue_min_frames", T::number_unsigned},
        {"queue_max_frames", T::number_unsigned},      {"queue_observations", T::number_unsigned},
        {"verified_pcm_peak", T::number_unsigned},     {"largest_submission_frames", T::number_unsigned},
        {"smallest_submission_frames", T::number_unsigned}, {"independent_presentation", T::boolean},
        {"input_replay_armed", T::boolean},     {"save_profile_ready", T::boolean},
        {"input_armed_after_seconds", T::number_float}, {"input_calls", T::number_unsigned},
        {"input_nonzero_calls", T::number_unsigned},   {"input_button_union", T::number_unsigned},
        {"last_control_id", T::number_unsigned},       {"observed_empty_edges_by_context", T::object},
        {"counters", T::object},                {"timings", T::object},
        {"measurement_limits", T::string},
    };
    // Must stop the test on a mismatch, because the loop below indexes the table by the report's
    // members.
    ASSERT_EQ(report_json.size(), std::size(members));
    std::size_t i = 0;
    for (const auto& [key, value] : report_json.items()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(key, members[i].key);
        // Floating values in general notation may print without a point.
        if (members[i].type == T::number_float) {
            // input_armed_after_seconds is such a case: its -1 is parsed as an integer.
            EXPECT_TRUE(value.is_number());
        } else {
            EXPECT_EQ(value.type(), members[i].type);
        }
        ++i;
    }
    EXPECT_EQ(report_json["workload"], "menu idle");
    EXPECT_EQ(report_json["device_state"], "not_started");
    // -1 means that no input poll has armed the replay; a real time is 0 or more.
    EXPECT_EQ(report_json["input_armed_after_seconds"], -1);
    EXPECT_GT(report_json["task_rate_hz"].get<double>(), 0.0);

    const char* counter_names[] = {"tasks", "submitted_buffers", "submitted_frames", "invalid_buffers",
                                   "queue_failures", "queue_bound_rejections", "unavailable_submissions",
                                   "open_attempts", "opens", "open_failures", "rate_changes", "removals",
                                   "recoveries", "primed_starts", "observed_empty_edges",
                                   "priming_empty_observations", "intentional_pauses", "verified_buffers",
                                   "nonzero_samples", "source_mutations", "unity_mismatches"};
    i = 0;
    for (const auto& [key, value] : report_json["counters"].items()) {
        EXPECT_EQ(key, counter_names[i++]);
        EXPECT_TRUE(value.is_number_unsigned());
    }
    // The loop checks only the names that are present. This count is what fails when counters are
    // missing from the end.
    EXPECT_EQ(i, std::size(counter_names));
    EXPECT_EQ(report_json["counters"]["tasks"], 3);

    const char* channel_names[] = {"producer", "rsp", "output", "submission_gap", "submit_lock_wait",
                                   "device_lock_wait", "frame_interval", "render_work", "gain_read",
                                   "presentation_interval", "presentation_work"};
    const char* context_names[] = {"menu", "gameplay", "guest_pause"};
    const char* record_keys[] = {"count", "mean_us", "max_us", "p50_bucket_upper_us", "p95_bucket_upper_us",
                                 "p99_bucket_upper_us"};
    // Walks 3 contexts of 11 channels with 6 values each. Channels without samples are written in
    // full too, so a reader can rely on every key being there.
    std::size_t k = 0;
    for (const auto& [context, channels] : report_json["timings"].items()) {
        EXPECT_EQ(context, context_names[k++]);
        std::size_t c = 0;
        for (const auto& [channel, record] : channels.items()) {
            EXPECT_EQ(channel, channel_names[c++]);
            std::size_t r = 0;
            for (const auto& [name, value] : record.items()) EXPECT_EQ(name, record_keys[r++]);
            EXPECT_EQ(r, std::size(record_keys));
        }
        EXPECT_EQ(c, std::size(channel_names));
    }
    EXPECT_EQ(k, 3u);
}

TEST_F(DiagnosticsTest, TopLevelTextsAreEscapedControlBytesAndAll) {
    // The blank after \x01 ends the hex escape; without it the letters "caf" would be read as
    // further hex digits. The last two bytes are one UTF-8 character and must pass through
    // unchanged.
    const std::string workload = "line one\nline\ttwo \"quoted\" back\\slash \x01 caf\xC3\xA9";
    configure({{"QOVA_AUDIO_WORKLOAD", workload}});
    const json report_json = written_report();
    EXPECT_EQ(report_json["workload"], workload);
    EXPECT_NE(read_file(report).find("\\u000A"), std::string::npos);

    EXPECT_EQ(quote_report_json("a\nb\"c\\d\xC3\xA9"), "\"ab\\\"c\\\\d\xC3\xA9\"");
    EXPECT_EQ(quote_report_text("a\nb\x1F"), "\"a\\u000Ab\\u001F\"");
}

TEST_F(DiagnosticsTest, AReportThatCannotBeWrittenIsSkipped) {
    // Set before configure(), which passes the path on through the environment. The folder
    // "missing" is not created, here or by the writer.
    report = folder / "missing" / "report.json";
    configure();
    write_audio_report();
    EXPECT_FALSE(std::filesystem::exists(report));
    // Changes only the fixture's own path. Without another configure() the diagnostics still aim
    // at the missing folder, so this write is skipped as well and the case folder stays empty.
    report = folder / "report.json";
    write_audio_report();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0) << "no temporary file left";
}

}  // namespace
}  // namespace qova::kelvane::audio
