// The local controls sample's formatting, its sequence-locked block and the
// process's publisher.
#include "desktop/local_controls_sample.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "desktop/presentation_clock.h"
#include "input/local_sample_switches.h"
#include "platform/process_identity.h"

namespace qova::kelvane::recomp {
namespace {

// The process's block. Whoever switched the sample on is watching for it, so
// a block that cannot be made is said once (the opener runs once).
bool open_process_block(platform::SharedMemoryRegion& region) {
    const std::string name = local_controls_block_name(platform::current_process_id());
    platform::SharedMemoryFailure failure;
    if (region.create(name, kLocalControlsBlockBytes, platform::SharedMemoryCreate::create_new, failure)) return true;
    std::fprintf(stderr, "%s\n", local_controls_block_failure_line(name, failure).c_str());
    return false;
}

// Makes the publisher on the first call; the initialization of a function-local static runs once
// even when two threads arrive together. The exit handler is registered in the same step, so it is
// registered at most once and only when the sample is on.
LocalControlsPublisher& process_publisher() {
    // Never destroyed: the exit handler and a late presentation may still
    // reach it while the process ends.
    static LocalControlsPublisher* publisher = [] {
        auto* made = new LocalControlsPublisher(local_state_sample_enabled());
        if (local_state_sample_enabled()) std::atexit([] { end_local_controls_sample(); });
        return made;
    }();
    return *publisher;
}

using ull = unsigned long long;
using ll = long long;

}  // namespace

// Process 4242 gets "/QOVA_Kelvane_LocalControls_4242".
std::string local_controls_block_name(std::uint32_t process_id) {
    return "/QOVA_Kelvane_LocalControls_" + std::to_string(process_id);
}

std::string local_controls_block_failure_line(const std::string& name, const platform::SharedMemoryFailure& failure) {
    std::string reason;
    // Both the step and the code must match for this wording. Any other failure is told by the
    // name of its step and the system's message for its code.
    if (failure.step == platform::SharedMemoryStep::owner && failure.code == platform::kErrorNotOwner) {
        reason = "another user's object holds the name";
    } else {
        reason = std::string(platform::shared_memory_step_name(failure.step)) +
                 " failed: " + std::system_category().message(failure.code);
    }
    return "Kelvane Recompiled: the local controls sample is not published: " + name + ": " + reason + ".";
}

// The arguments follow the keys by position alone, so a key added to the format needs its argument
// at the same place in the list. The casts give each variadic argument exactly the type its
// conversion reads, whatever the fixed-width types are on the platform.
int format_local_controls_json(char* out, std::size_t size, std::int64_t ns, std::uint64_t generation,
                               std::uint64_t presentations, const LocalPlayerSampleCopy& s,
                               const PlayerViewPrediction& p, const XrInputSnapshot& xr) {
    const PlayerView& v = s.view;
    const float* up = p.render_up();
    const float* ro = p.render_origin();
    // The hand counts as valid only when grip and aim are both tracked, although only the grip
    // position is written. Positions are written even when their flag is 0, so a reader has to
    // look at the flag first.
    const bool hand_valid = xr.right.grip_pose.valid && xr.right.aim_pose.valid;
    return std::snprintf(
        out, size,
        "{\"schema\":1,\"ns\":%lld,\"generation\":%llu,\"presentations\":%llu,\"begins\":%llu,"
        "\"completed\":%llu,\"period_ns\":%lld,\"work_ns\":%lld,\"player_ns\":%lld,\"actor\":%u,\"valid\":%d,"
        "\"continuity\":%llu,\"input_epoch\":%llu,\"input\":%llu,\"applied\":%llu,"
        "\"yaw_total\":%.9f,\"pitch_total\":%.9f,\"yaw\":%.9f,\"pitch\":%.9f,"
        "\"render_player_update\":%llu,\"render_input\":%llu,\"late_yaw\":%.9f,\"late_pitch\":%.9f,"
        "\"render_valid\":%d,\"up\":[%.7f,%.7f,%.7f],\"player_origin\":[%.5f,%.5f,%.5f],"
        "\"render_origin\":[%.5f,%.5f,%.5f],\"checks\":%llu,\"errors\":%llu,"
        "\"xr_sequence\":%llu,\"xr_space_epoch\":%llu,\"xr_target_time\":%lld,\"xr_pose_ns\":%lld,"
        "\"xr_head_valid\":%d,\"xr_hand_valid\":%d,\"xr_head\":[%.5f,%.5f,%.5f],\"xr_grip\":[%.5f,%.5f,%.5f]}",
        ll(ns), ull(generation), ull(presentations), ull(s.begins), ull(v.completed), ll(v.period), ll(v.work),
        ll(v.time), unsigned(v.actor), int(v.valid), ull(v.continuity), ull(s.input_epoch), ull(s.input),
        ull(v.applied_input), s.yaw_total, s.pitch_total, double(v.yaw), double(v.pitch),
        ull(p.render_player_update), ull(p.render_input), double(p.late_yaw), double(p.late_pitch),
        int(p.render_valid), double(up[0]), double(up[1]), double(up[2]), double(v.origin[0]),
        double(v.origin[1]), double(v.origin[2]), double(ro[0]), double(ro[1]), double(ro[2]), ull(s.checks),
        ull(s.errors), ull(xr.sequence), ull(xr.space_epoch), ll(xr.target_time), ll(xr.pose_ns),
        int(xr.head.valid), int(hand_valid), double(xr.head.position[0]), double(xr.head.position[1]),
        double(xr.head.position[2]), double(xr.right.grip_pose.position[0]),
        double(xr.right.grip_pose.position[1]), double(xr.right.grip_pose.position[2]));
}

// Allows one writer at a time; the publisher calls it with its block mutex held. From a sequence
// of 6 the block goes to 7 while the bytes change and to 8 when they are whole, so a reader that
// saw 6 before and 8 after drops its copy.
void write_local_controls_block(std::uint8_t* block, const char* text, std::size_t length) {
    // The mapping is page-aligned, so the sequence word is naturally aligned.
    std::atomic_ref<std::uint64_t> sequence(*reinterpret_cast<std::uint64_t*>(block + kLocalControlsSequenceOffset));
    sequence.fetch_add(1, std::memory_order_acq_rel);  // odd: a write is in progress
    // No store of the text may be seen before the odd sequence.
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(block + kLocalControlsTextOffset, text, length);
    block[kLocalControlsTextOffset + length] = 0;
    const auto length32 = static_cast<std::uint32_t>(length);
    std::memcpy(block + kLocalControlsLengthOffset, &length32, sizeof length32);
    std::memcpy(block + kLocalControlsMagicOffset, kLocalControlsMagic, sizeof kLocalControlsMagic);
    // Release order keeps the text, length and magic written above from being seen later than the
    // even number that vouches for them.
    sequence.fetch_add(1, std::memory_order_release);  // even again: the block is whole
}

// An empty std::function tests false and would throw when called, so it is replaced here and
// publish() can call the opener without a test.
LocalControlsPublisher::LocalControlsPublisher(bool enabled, BlockOpener opener)
    : enabled_(enabled), opener_(opener ? std::move(opener) : BlockOpener(open_process_block)) {}

void LocalControlsPublisher::publish(std::uint64_t generation, const PlayerViewPrediction& prediction,
                                     const XrInputSnapshot& xr) {
    if (!enabled_) return;
    const std::int64_t now = presentation_now_ns();
    // The first call opens the block and starts the interval, so the first sample comes a second
    // later at the earliest. The opener is not tried again after a failure, because started_ is
    // already set.
    if (!started_) {
        started_ = true;
        std::lock_guard lock(block_mutex_);
        // When end() came before the first publication, no block is made, since its name would
        // outlive the call meant to remove it.
        if (!ended_ && !opener_(region_)) region_.close();
        last_write_ns_ = now;
    }
    ++presentations_;
    // With the last write at 5.0 s, a call at 5.9 s only counts and one at 6.2 s writes. The next
    // is then due from 7.2 s, because the interval restarts at the actual time and lateness is not
    // made up.
    if (now - last_write_ns_ < kLocalControlsIntervalNs) return;
    last_write_ns_ = now;
    // Copying and formatting happen before the block mutex is taken, so an ending process does not
    // wait for them.
    const LocalPlayerSampleCopy player = copy_local_player_sample(local_player_sample());
    char text[kLocalControlsTextBytes];
    const int length = format_local_controls_json(text, sizeof text, now, generation, presentations_, player,
                                                  prediction, xr);
    // A text that did not fit is dropped: the block keeps its previous sample.
    if (length < 1 || static_cast<std::size_t>(length) >= kLocalControlsTextBytes) return;
    std::lock_guard lock(block_mutex_);
    // Looked at under the mutex, since end() may have closed the region after this call began.
    if (region_.is_open() && region_.size() >= kLocalControlsBlockBytes)
        write_local_controls_block(region_.data(), text, static_cast<std::size_t>(length));
}

// The ended mark is set even when there is no block, which keeps a later first publication from
// opening one. A second call finds the region closed and returns, so an explicit end followed by
// the exit handler does no harm.
void LocalControlsPublisher::end() {
    std::lock_guard lock(block_mutex_);
    ended_ = true;
    if (!region_.is_open()) return;
    region_.remove_name();
    region_.close();
}

bool LocalControlsPublisher::has_block() {
    std::lock_guard lock(block_mutex_);
    return region_.is_open();
}

void publish_local_controls_sample(std::uint64_t generation, const PlayerViewPrediction& prediction,
                                   const XrInputSnapshot& xr) {
    // Tested before the publisher is reached, so a process with the sample off never makes one.
    if (!local_state_sample_enabled()) return;
    process_publisher().publish(generation, prediction, xr);
}

void end_local_controls_sample() {
    if (!local_state_sample_enabled()) return;
    process_publisher().end();
}

}  // namespace qova::kelvane::recomp
