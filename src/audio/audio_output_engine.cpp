/*
 * Carries the game's 16-bit stereo samples to an audio device: submit scales a buffer, swaps its
 * channels and queues it, while a pump thread opens, primes and reopens the device. Failures,
 * removals and rate changes are merely noted where they occur, and the next pump step acts on
 * them. submit_mutex_ covers the gain ramp and the output buffer, device_mutex_ the device, its
 * target and the generation; submit takes them in that order, so a holder of device_mutex_ must
 * not ask for submit_mutex_. AudioOutput starts and joins the threads, and pumping waits for the
 * first guest rate.
 */
#include "audio/audio_output_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/audio_diagnostics.h"
#include "audio/gain_kernels.h"
#include "audio/sdl_backend.h"
#include "platform/host_thread.h"
#include "platform/thread_name.h"

namespace qova::kelvane::audio {
namespace {

constexpr uint32_t kReportIntervalMs = 5000;
// The longest sleep between two pump steps; notify_pump cuts it short.
constexpr auto kPumpWait = std::chrono::milliseconds(4);
constexpr auto kControlInterval = std::chrono::milliseconds(100);

// Priming counts as live because the queue has to be filled before playback can begin.
bool is_live(AudioDeviceState state) {
    return state == AudioDeviceState::priming || state == AudioDeviceState::playing;
}

// Null becomes an empty string, and text beyond 255 bytes is cut so the terminator still fits.
void copy_text(char (&target)[256], const char* text) {
    if (!text) text = "";
    std::size_t n = std::min<std::size_t>(std::strlen(text), sizeof target - 1);
    std::memcpy(target, text, n);
    target[n] = '\0';
}

// Takes a lock, timing the wait in one diagnostics channel.
std::unique_lock<std::mutex> lock_measured(std::mutex& mutex, AudioTimingChannel channel, int32_t context) {
    // The scope ends as the function returns, after the lock has been taken, so the time recorded
    // is the wait and not how long the caller then holds the lock.
    AudioTimingScope scope(channel, context);
    return std::unique_lock<std::mutex>(mutex);
}

void write_to_stderr(void*, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The process-wide record and engine: made on first use (a std::mutex is not
// constant-initialised everywhere) and never destroyed, as the pump and
// control threads may still use them while the process ends.
AudioStatusLine& process_status_line() {
    static AudioStatusLine* const line = new AudioStatusLine();
    return *line;
}
AudioOutputEngine& process_engine() {
    static AudioOutputEngine* const engine = new AudioOutputEngine();
    return *engine;
}

// The result of the calling thread's last submit, read back on that thread (per thread).
constinit thread_local bool t_last_submit_ok = true;

}  // namespace

const char* audio_device_state_word(AudioDeviceState state) {
    switch (state) {
    case AudioDeviceState::not_started: return "not_started";
    case AudioDeviceState::opening: return "opening";
    case AudioDeviceState::priming: return "priming";
    case AudioDeviceState::playing: return "playing";
    case AudioDeviceState::recovering: return "recovering";
    case AudioDeviceState::stopped: return "stopped";
    }
    return "unknown";
}

float sanitize_audio_gain(float gain) {
    // Comparisons with NaN are false, so clamp would not catch it; it is turned into silence here.
    // Infinities are left to clamp and become 0 or 1.
    if (std::isnan(gain)) return 0.0f;
    return std::clamp(gain, 0.0f, 1.0f);
}

// ---- gain stage

void AudioGainRamp::apply(const int16_t* source, uint64_t sample_count, int16_t* output, float gain, uint32_t rate) {
    // Cleaning comes before the comparison below: a NaN differs even from itself and would restart
    // the ramp with every buffer.
    gain = sanitize_audio_gain(gain);
    const uint64_t frames = sample_count / 2;
    // A new target starts from the present level, also in the middle of an earlier ramp, so the
    // volume does not jump.
    if (gain != target) {
        target = gain;
        // The ramp lasts a hundredth of a second: at 32000 Hz it is 320 frames, and going from 1.0
        // to 0.36 gives a step of -0.002. The floor of 1 keeps the division below from dividing by
        // zero.
        remaining = std::max<uint64_t>(rate / 100, 1);
        step = (gain - current) / static_cast<float>(remaining);
    }
    if (is_unity()) {
        for (uint64_t i = 0; i < frames; ++i) {
            // Each pair (a, b) goes out as (b, a), here and on the scaled path. Source and output
            // must not be the same array, as this write would destroy the sample the next line
            // reads.
            output[2 * i] = source[2 * i + 1];
            output[2 * i + 1] = source[2 * i];
        }
        return;
    }
    uint64_t i = 0;
    // A ramp longer than the buffer carries over: with 320 frames to go and 200 in the buffer, 120
    // remain for the next call.
    for (; i < frames && remaining > 0; ++i) {
        current += step;
        // Set outright at the end, since repeated float additions may stop slightly beside the
        // target.
        if (--remaining == 0) current = target;
        output[2 * i] = scale_gain_sample(source[2 * i + 1], current);
        output[2 * i + 1] = scale_gain_sample(source[2 * i], current);
    }
    scale_frames(source, i, frames, output, current);
}

// ---- status line

void AudioStatusLine::set(const char* word, uint32_t rate, uint64_t buffer_frames, uint64_t priming_target,
                          uint64_t queue_bound, const char* detail) {
    if (!word) word = "";
    if (!detail) detail = "";
    // Held through the sink call, so lines from two threads keep the order of the changes. A sink
    // must not call back into this object.
    std::lock_guard lock(mutex_);
    // Repeated attempts with the same word and rate print nothing, even if the detail differs; the
    // detail is still kept below as the last error.
    if (std::strcmp(word, word_) != 0 || rate != rate_) {
        std::string line = "Audio output: ";
        line += word;
        line += "; guest rate ";
        line += std::to_string(rate);
        if (*detail) {
            line += "; ";
            line += detail;
        }
        line += '\n';
        (sink_ ? sink_ : &write_to_stderr)(context_, line);
    }
    std::size_t n = std::min<std::size_t>(std::strlen(word), sizeof word_ - 1);
    std::memcpy(word_, word, n);
    word_[n] = '\0';
    rate_ = rate;
    // Zero buffer frames mean "no new figures": the recovering and stopped calls pass 0, and the
    // numbers of the last opened device stay readable.
    if (buffer_frames != 0) {
        buffer_frames_ = buffer_frames;
        priming_target_ = priming_target;
        queue_bound_ = queue_bound;
    }
    if (*detail) copy_text(last_error_, detail);
}

AudioStatusLine::Snapshot AudioStatusLine::snapshot() const {
    std::lock_guard lock(mutex_);
    return {word_, rate_, buffer_frames_, priming_target_, queue_bound_, last_error_};
}

AudioStatusLine& audio_status_line() { return process_status_line(); }

// ---- engine

Backend& AudioOutputEngine::backend() { return backend_ ? *backend_ : process_sdl_backend(); }
AudioStatusLine& AudioOutputEngine::status() { return status_ ? *status_ : process_status_line(); }

void AudioOutputEngine::set_last_error_locked(const char* text) { copy_text(last_error_, text); }

// The caller holds device_mutex_. Asking for the depth is also a measurement, so each call feeds
// the queue statistics.
uint64_t AudioOutputEngine::queued_frames_locked() {
    const uint64_t queued = backend().get_queued_frames(device_.id);
    const bool priming = state_.load() == AudioDeviceState::priming;
    observe_audio_queue(queued, priming, false);
    // An empty queue is no news before the first buffer has been accepted on this device. After
    // that the fall to zero counts, not the time spent there: readings 800, 0, 0, 400, 0 make two
    // edges.
    if (!priming && submitted_since_priming_) {
        if (queued == 0 && !queue_was_empty_) count_audio_event(AudioCounter::observed_empty_edges, 1);
        queue_was_empty_ = queued == 0;
    }
    return queued;
}

// Runs the gain stage under submit_mutex_ alone, so the pump can use the device meanwhile, and
// takes device_mutex_ just for the queueing. False means nothing was queued.
bool AudioOutputEngine::submit(const int16_t* samples, uint64_t sample_count, float gain) {
    const int32_t context = audio_measurement_context();
    AudioTimingScope timing(AudioTimingChannel::output, context);
    // An odd count would split a stereo pair.
    if (!samples || sample_count == 0 || sample_count % 2 != 0 || sample_count > kMaxSubmitSamples) {
        count_audio_event(AudioCounter::invalid_buffers, 1);
        return false;
    }
    // Held to the end, so output_ stays unchanged until the backend has been given it, and stop
    // can wait for a submission by taking the same lock.
    std::unique_lock submit_lock = lock_measured(submit_mutex_, AudioTimingChannel::submit_lock_wait, context);
    if (!enabled_.load() || !is_live(state_.load())) {
        count_audio_event(AudioCounter::unavailable_submissions, 1);
        return false;
    }
    const uint32_t rate = guest_rate_.load();
    const bool verify = audio_verification_due();
    // Hashed before the gain stage, so the verification gets a value of the source from before any
    // processing.
    const uint64_t source_hash = verify ? hash_audio_pcm(samples, sample_count) : 0;
    gain = sanitize_audio_gain(gain);
    // Decided before apply moves the ramp. Both halves matter: with a requested gain of 1.0 but a
    // ramp still under way, the samples are scaled.
    const bool unity = gain_.is_unity() && gain == 1.0f;
    // The ramp advances here even when the buffer is refused below.
    gain_.apply(samples, sample_count, output_, gain, rate);
    if (verify) verify_audio_pcm(samples, output_, sample_count, unity, source_hash);

    std::unique_lock device_lock = lock_measured(device_mutex_, AudioTimingChannel::device_lock_wait, context);
    // Tested again because a stop, a removal or a rate change may have come in between the two
    // locks. Samples processed for one rate must not reach a device opened at another.
    if (!enabled_.load() || !is_live(state_.load()) || device_.id == 0 || rate != device_.rate ||
        rate != guest_rate_.load()) {
        count_audio_event(AudioCounter::unavailable_submissions, 1);
        return false;
    }
    const uint64_t queued = queued_frames_locked();
    // The limit applies to the depth before this buffer, so a buffer may overshoot it: with a
    // target of 1067 and 1000 frames queued, 500 more are accepted. Priming relies on this to
    // reach its target.
    if (queued >= priming_target_) {
        count_audio_event(AudioCounter::queue_bound_rejections, 1);
        return false;
    }
    if (backend().queue_pcm(device_.id, output_, static_cast<uint32_t>(sample_count)) != 0) {
        count_audio_event(AudioCounter::queue_failures, 1);
        const char* text = backend().get_last_error();
        set_last_error_locked(text ? text : "device failure");
        ++generation_;
        // The device id stays in place, which is how the next pump step finds the device it has to
        // close.
        state_.store(AudioDeviceState::recovering);
        return false;
    }
    capture_audio_buffer(output_, sample_count, rate, queued);
    submitted_since_priming_ = true;
    count_audio_event(AudioCounter::submitted_buffers, 1);
    count_audio_event(AudioCounter::submitted_frames, sample_count / 2);
    const int64_t now = audio_metrics_now();
    // A previous time of 0 means there is none: after a device was closed or opened, or when the
    // last submission ran with the diagnostics off.
    if (last_submit_time_ != 0 && last_submit_context_ == context) {
        record_audio_timing(static_cast<uint32_t>(AudioTimingChannel::submission_gap),
                            static_cast<uint64_t>(now - last_submit_time_), context);
    }
    last_submit_time_ = now;
    last_submit_context_ = context;
    queued_frames_locked();  // for the queue observation only
    return true;
}

// One step of the device's life, meant for a single thread: the retry time, the backoff and the
// library flag are used without a lock. Successive calls must pass times of the same clock, as the
// retry time is derived from them.
void AudioOutputEngine::pump(uint64_t now_ms) {
    if (!enabled_.load()) return;

    uint32_t closed_device = 0;
    bool was_recovering = false;
    char detail[256] = "";
    {
        std::unique_lock lock(device_mutex_);
        if (device_.id != 0) {
            // Asked on each step while the device is live, so a device that stopped without a
            // removal notice is noticed too.
            if (is_live(state_.load()) && backend().is_stopped(device_.id)) {
                set_last_error_locked("SDL audio device stopped");
                ++generation_;
                state_.store(AudioDeviceState::recovering);
            }
            const AudioDeviceState state = state_.load();
            if (state == AudioDeviceState::recovering || guest_rate_.load() != device_.rate) {
                // The id is taken and the field cleared under the lock, with the closing left for
                // after it. Submitters then find no device instead of a closed one and do not wait
                // for the close.
                closed_device = device_.id;
                // Recovery wins when the rate changed as well, so a failed device still gets the
                // waiting time before it is reopened.
                was_recovering = state == AudioDeviceState::recovering;
                device_ = {};
                // Copied while locked, since last_error_ may be overwritten before the status line
                // is written.
                copy_text(detail, was_recovering ? last_error_ : "guest sample rate changed");
                last_submit_time_ = 0;
                queue_was_empty_ = false;
                submitted_since_priming_ = false;
                state_.store(AudioDeviceState::recovering);
            } else {
                const uint64_t queued = queued_frames_locked();
                // Playback starts only with a full target queued, which gives the device a reserve
                // against late buffers.
                if (state == AudioDeviceState::priming && queued >= priming_target_) {
                    backend().pause_device(device_.id, false);
                    state_.store(AudioDeviceState::playing);
                    count_audio_event(AudioCounter::primed_starts, 1);
                    // Copies, so the status line, which may write to a slow sink, is set without
                    // holding up the submitters.
                    const AudioDeviceInfo device = device_;
                    const uint64_t target = priming_target_;
                    lock.unlock();
                    status().set("playing", device.rate, device.buffer_frames, target,
                                 target + kQueueBoundSlackFrames, "");
                }
                return;
            }
        }
    }
    if (closed_device != 0) {
        backend().close_device(closed_device);
        // A rate change reopens at once; anything else waits a little.
        retry_time_ms_ = was_recovering ? now_ms + kFirstRetryMs : now_ms;
        status().set("recovering", guest_rate_.load(), 0, 0, 0, detail);
    }
    if (now_ms < retry_time_ms_) return;

    const uint32_t rate = guest_rate_.load();
    uint64_t generation = 0;
    {
        std::lock_guard lock(device_mutex_);
        // A stop is final: an attempt never takes the engine out of it.
        if (!enabled_.load()) return;
        // Remembered to notice a recovery request made during the opening: request_recovery raises
        // the number, and the comparison after the opening then rejects the device.
        generation = generation_;
        state_.store(AudioDeviceState::opening);
    }
    count_audio_event(AudioCounter::open_attempts, 1);
    if (!backend_loaded_) backend_loaded_ = backend().load_library();
    // Opened without a lock, as this can take long and submit, queue_full and stop have to get
    // through meanwhile.
    const AudioDeviceInfo opened = backend_loaded_ ? backend().open_device(rate) : AudioDeviceInfo{};

    if (opened.id == 0) {
        count_audio_event(AudioCounter::open_failures, 1);
        status().set("recovering", rate, 0, 0, 0, backend().get_last_error());
        {
            std::lock_guard lock(device_mutex_);
            // A stop may have come during the attempt, and its state must not be overwritten.
            if (enabled_.load()) state_.store(AudioDeviceState::recovering);
        }
        // The present delay is used first and doubled afterwards, so a delay of d is followed by
        // 2d and 4d, up to kMaxBackoffMs. A successful opening puts it back to kFirstRetryMs.
        retry_time_ms_ = now_ms + backoff_ms_;
        backoff_ms_ = std::min(2 * backoff_ms_, kMaxBackoffMs);
        return;
    }

    std::unique_lock lock(device_mutex_);
    if (enabled_.load() && generation_ == generation && guest_rate_.load() == rate && opened.rate == rate &&
        opened.buffer_frames != 0) {
        device_ = opened;
        // The larger of a thirtieth of a second, rounded up, and three device buffers. At 32000 Hz
        // the first is 1067 frames: buffers of 256 frames (768) leave 1067, buffers of 512 raise
        // the target to 1536.
        priming_target_ = std::max<uint64_t>((rate + 29) / 30, 3 * opened.buffer_frames);
        const uint64_t target = priming_target_;
        last_submit_time_ = 0;
        queue_was_empty_ = false;
        submitted_since_priming_ = false;
        state_.store(AudioDeviceState::priming);
        lock.unlock();
        status().set("priming", rate, opened.buffer_frames, target, target + kQueueBoundSlackFrames, "");
        count_audio_event(AudioCounter::opens, 1);
        // The first opening is a start and not a recovery.
        if (opened_before_) count_audio_event(AudioCounter::recoveries, 1);
        opened_before_ = true;
        backoff_ms_ = kFirstRetryMs;
        retry_time_ms_ = 0;
        return;
    }
    // Something changed while the device was opening: drop it quietly and try
    // again on the next step.
    lock.unlock();
    backend().close_device(opened.id);
    lock.lock();
    if (enabled_.load()) state_.store(AudioDeviceState::recovering);
}

// The flag falls first, so new submissions and pump steps turn back. Taking the device under its
// lock keeps the close from overlapping a queue_pcm call, and the empty scope on submit_mutex_
// waits until a submission already under way has left.
void AudioOutputEngine::stop() {
    enabled_.store(false);
    AudioDeviceInfo taken{};
    {
        std::lock_guard lock(device_mutex_);
        taken = device_;
        device_ = {};
        state_.store(AudioDeviceState::stopped);
    }
    if (taken.id != 0) backend().close_device(taken.id);
    { std::lock_guard wait_for_submission(submit_mutex_); }
    status().set("stopped", guest_rate_.load(), 0, 0, 0, "");
}

// Merely records the rate; the pump sees that it differs from the device's and reopens. A rate out
// of range leaves the old one, and repeating the present rate succeeds without being counted.
bool AudioOutputEngine::set_guest_rate(uint32_t rate) {
    if (rate < kMinGuestRate || rate > kMaxGuestRate) return false;
    if (guest_rate_.exchange(rate) != rate) count_audio_event(AudioCounter::rate_changes, 1);
    return true;
}

// Without a usable device the queue reads as full, since submit would refuse the buffer. Otherwise
// the threshold is the one submit applies.
bool AudioOutputEngine::queue_full() {
    if (!enabled_.load() || !is_live(state_.load())) return true;
    std::unique_lock lock =
        lock_measured(device_mutex_, AudioTimingChannel::device_lock_wait, audio_measurement_context());
    if (device_.id == 0 || !is_live(state_.load()) || guest_rate_.load() != device_.rate) return true;
    return queued_frames_locked() >= priming_target_;
}

uint64_t AudioOutputEngine::frames_remaining() {
    std::lock_guard lock(device_mutex_);
    if (device_.id == 0 || !is_live(state_.load())) return 0;
    return queued_frames_locked();
}

void AudioOutputEngine::device_removed(uint32_t device) {
    std::lock_guard lock(device_mutex_);
    // A late notice about a device already replaced is ignored, and 0 is ruled out because it
    // would match the cleared id of "no device".
    if (device == 0 || device != device_.id) return;
    count_audio_event(AudioCounter::removals, 1);
    set_last_error_locked("SDL audio device removed");
    ++generation_;
    state_.store(AudioDeviceState::recovering);
}

void AudioOutputEngine::request_recovery() {
    std::lock_guard lock(device_mutex_);
    if (!enabled_.load()) return;  // a stop is final
    set_last_error_locked("explicit diagnostic device recovery");
    ++generation_;
    state_.store(AudioDeviceState::recovering);
}

// All four fields are set, so the next submit at this gain finds neither a new target nor a ramp
// in progress.
void AudioOutputEngine::set_gain_immediately(float gain) {
    gain = sanitize_audio_gain(gain);
    std::lock_guard lock(submit_mutex_);
    gain_.current = gain;
    gain_.target = gain;
    gain_.step = 0.0f;
    gain_.remaining = 0;
}

AudioDeviceInfo AudioOutputEngine::device() {
    std::lock_guard lock(device_mutex_);
    return device_;
}

uint64_t AudioOutputEngine::priming_target() {
    std::lock_guard lock(device_mutex_);
    return priming_target_;
}

AudioGainRamp AudioOutputEngine::gain() {
    std::lock_guard lock(submit_mutex_);
    return gain_;
}

// Returned as a string built under the lock, because the array behind it can be overwritten at any
// later failure.
std::string AudioOutputEngine::last_error() {
    std::lock_guard lock(device_mutex_);
    return last_error_;
}

// ---- clock

uint64_t steady_clock_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- output: the engine and the threads beside it

AudioOutput::AudioOutput(AudioOutputEngine& engine, Clock clock) : engine_(engine), clock_(clock) {}

AudioOutput::~AudioOutput() { stop(); }

void AudioOutput::start(const AudioOptionsSource& options) {
    std::lock_guard lifecycle(lifecycle_mutex_);
    // A second start while the pump exists changes nothing, not even the option callbacks.
    if (pump_thread_.joinable()) return;
    master_volume_.store(options.master_volume, std::memory_order_release);
    set_master_volume_.store(options.set_master_volume, std::memory_order_release);
    // The options are loaded before the volume is read below, and the diagnostics are configured
    // before any thread that uses their settings is started.
    if (options.load_options) options.load_options();
    configure_audio_diagnostics(kAudioImplementationId);
    // Playback starts at the stored volume, without a ramp.
    engine_.set_gain_immediately(master_volume());
    {
        std::lock_guard lock(pump_mutex_);
        pump_stop_ = false;
        pump_wake_ = false;
        control_stop_ = false;
    }
    pump_thread_ = platform::start_host_thread([this] { pump_main(); });
    if (audio_metrics_enabled() && audio_control_file_configured()) {
        control_thread_ = platform::start_host_thread([this] { control_main(); });
    }
}

// The control thread goes first, as it can still ask for a recovery. The engine is then disabled
// so submissions fail at once, and the pump thread closes the device on its way out. Both joins
// happen under lifecycle_mutex_, so neither thread may take that lock.
void AudioOutput::stop() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (control_thread_.joinable()) {
        {
            std::lock_guard lock(pump_mutex_);
            // Set under the mutex the waiting thread tests it with; otherwise the change could
            // fall between its test and its sleep, and the notification would be lost.
            control_stop_ = true;
        }
        pump_cv_.notify_all();
        control_thread_.join();
    }
    engine_.disable();
    if (pump_thread_.joinable()) {
        {
            std::lock_guard lock(pump_mutex_);
            pump_stop_ = true;
        }
        pump_cv_.notify_all();
        pump_thread_.join();
    }
}

void AudioOutput::queue_samples(const int16_t* samples, uint64_t sample_count) {
    // An empty call leaves the thread's last submit result as it was.
    if (sample_count == 0) return;
    const int32_t context = audio_measurement_context();
    float gain = 1.0f;
    {
        AudioTimingScope timing(AudioTimingChannel::gain_read, context);
        gain = master_volume();
    }
    const bool ok = engine_.submit(samples, sample_count, gain);
    t_last_submit_ok = ok;
    // A refused buffer may mean the device needs attention, and during priming this buffer may
    // have completed the target; the wake-up spares the rest of the pump's sleep.
    if (!ok || engine_.state() == AudioDeviceState::priming) notify_pump();
}

void AudioOutput::set_guest_rate(uint32_t rate) {
    if (!engine_.set_guest_rate(rate)) return;
    // Raised after the rate is stored, so a pump step that sees the flag also finds the rate.
    rate_set_.store(true);
    notify_pump();
}

void AudioOutput::device_removed(uint32_t device) {
    engine_.device_removed(device);
    notify_pump();
}

void AudioOutput::recover() {
    engine_.request_recovery();
    notify_pump();
}

void AudioOutput::pump_step(uint64_t now_ms) {
    // Until a valid rate has been set there is nothing to open a device for.
    if (rate_set_.load()) engine_.pump(now_ms);
}

bool AudioOutput::pump_running() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    return pump_thread_.joinable();
}

float AudioOutput::master_volume() {
    // Loaded once, so the pointer tested is the pointer called. Without a callback the volume is
    // full.
    float (*volume)() = master_volume_.load(std::memory_order_acquire);
    return volume ? volume() : 1.0f;
}

void AudioOutput::notify_pump() {
    {
        std::lock_guard lock(pump_mutex_);
        pump_wake_ = true;
    }
    pump_cv_.notify_all();
}

void AudioOutput::pump_main() {
    platform::set_current_thread_name("audio pump");
    uint64_t next_report = clock_() + kReportIntervalMs;
    std::unique_lock lock(pump_mutex_);
    while (!pump_stop_) {
        // Released during the step, so notify_pump does not have to wait while a device is
        // opening.
        lock.unlock();
        const uint64_t now = clock_();
        pump_step(now);
        if (now >= next_report) {
            write_audio_report();
            // Counted from now and not from the missed time, so one long step is followed by a
            // single report instead of several in a row.
            next_report = now + kReportIntervalMs;
        }
        lock.lock();
        // A wake-up that came while the step ran is not lost: the flag keeps it.
        pump_cv_.wait_for(lock, kPumpWait, [this] { return pump_stop_ || pump_wake_; });
        pump_wake_ = false;
    }
    lock.unlock();
    // Stopping before the writes means submissions have ended, so the final report and the capture
    // include the last accepted buffer.
    engine_.stop();
    write_audio_report();
    write_audio_capture();
}

void AudioOutput::control_main() {
    platform::set_current_thread_name("audio control");
    std::unique_lock lock(pump_mutex_);
    while (!control_stop_) {
        lock.unlock();
        apply_audio_control_file(&recover_audio_device, set_master_volume_.load(std::memory_order_acquire));
        lock.lock();
        // The condition variable is shared with the pump, whose wake-ups arrive here too; the
        // predicate sends this thread back to sleep unless it is to stop.
        pump_cv_.wait_for(lock, kControlInterval, [this] { return control_stop_; });
    }
}

// ---- the process-wide output

AudioOutputEngine& audio_output_engine() { return process_engine(); }

AudioOutput& audio_output() {
    // Never destroyed: its threads are joined by stop_audio, and a process that
    // ends without it must not fail on a joinable thread at exit.
    static AudioOutput* output = new AudioOutput(process_engine());
    return *output;
}

void start_audio(const AudioOptionsSource& options) { audio_output().start(options); }
void stop_audio() { audio_output().stop(); }
void queue_audio_samples(const int16_t* samples, uint64_t sample_count) {
    audio_output().queue_samples(samples, sample_count);
}
void set_audio_guest_rate(uint32_t rate) { audio_output().set_guest_rate(rate); }
bool audio_queue_full() { return process_engine().queue_full(); }
void reset_audio_submit_result() { t_last_submit_ok = true; }
// The result belongs to the calling thread, so resetting, queueing and reading have to happen on
// the same one; failures on other threads do not show.
uint8_t audio_submit_result() { return t_last_submit_ok ? 1 : 0; }
void notify_audio_device_removed(uint32_t device) { audio_output().device_removed(device); }
// A plain function, so its address fits the recovery_action parameter of apply_audio_control_file.
void recover_audio_device() { audio_output().recover(); }

}  // namespace qova::kelvane::audio
