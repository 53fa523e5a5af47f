#pragma once
// The audio output engine: takes the game's stereo buffers on the game's own
// thread, applies the master volume with a short ramp, swaps the two samples
// of every frame and queues the result to one device through a Backend. A pump
// thread owns the device's life (open at the guest rate, priming, start,
// recovery with backoff); one line on stderr announces each state change.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "audio/audio_backend.h"

namespace qova::kelvane::audio {

enum class AudioDeviceState : uint32_t {
    not_started = 0,
    opening = 1,
    priming = 2,
    playing = 3,
    recovering = 4,
    stopped = 5,
};

// The word used for a state in the status line ("opening" is never printed).
const char* audio_device_state_word(AudioDeviceState state);

inline constexpr uint64_t kMaxSubmitSamples = 8192;
inline constexpr uint32_t kMinGuestRate = 8000;
inline constexpr uint32_t kMaxGuestRate = 96000;
inline constexpr uint32_t kDefaultGuestRate = 32000;
inline constexpr uint32_t kFirstRetryMs = 250;
inline constexpr uint32_t kMaxBackoffMs = 2000;
// The queue may hold up to the priming target plus one whole buffer less a frame.
inline constexpr uint64_t kQueueBoundSlackFrames = kMaxSubmitSamples / 2 - 1;
inline constexpr char kAudioImplementationId[] = "repaired-sdl2-queue";

// A gain as the ramp uses it: NaN becomes 0 (silence) and anything else is
// clamped to 0..1, so no sample conversion ever sees a non-finite factor.
float sanitize_audio_gain(float gain);

// The volume stage. A new gain is reached over 10 ms of audio at the rate.
struct AudioGainRamp {
    float current = 1.0f;
    float target = 1.0f;
    float step = 0.0f;
    uint64_t remaining = 0;

    bool is_unity() const { return current == 1.0f && target == 1.0f && remaining == 0; }
    // Converts sample_count / 2 frames from `source` into `output`, swapping the
    // two samples of each frame, at `gain` (sanitized first).
    void apply(const int16_t* source, uint64_t sample_count, int16_t* output, float gain, uint32_t rate);
};

// The status record behind the status line, and where the line goes.
class AudioStatusLine {
public:
    // Receives each complete line, newline included.
    using Sink = void (*)(void* context, std::string_view line);

    AudioStatusLine() = default;  // writes to stderr
    AudioStatusLine(Sink sink, void* context) : sink_(sink), context_(context) {}

    // Prints "Audio output: <word>; guest rate <rate>[; <detail>]" only when the
    // word or the rate differs from the stored ones, then stores them; a non-zero
    // buffer_frames also stores the three frame counts, a non-empty detail is
    // kept as the last device error.
    void set(const char* word, uint32_t rate, uint64_t buffer_frames, uint64_t priming_target,
             uint64_t queue_bound, const char* detail);

    struct Snapshot {
        std::string word;
        uint32_t rate = 0;
        uint64_t buffer_frames = 0;
        uint64_t priming_target = 0;
        uint64_t queue_bound = 0;
        std::string last_error;
    };
    Snapshot snapshot() const;

    // The stored fields as `reader` sees them while the record's mutex is held,
    // so that no status line is printed or stored in between.
    struct Fields {
        const char* word;
        uint32_t rate;
        uint64_t buffer_frames;
        uint64_t priming_target;
        uint64_t queue_bound;
        const char* last_error;
    };
    template <class Reader>
    void read_locked(Reader&& reader) const {
        std::lock_guard lock(mutex_);
        reader(Fields{word_, rate_, buffer_frames_, priming_target_, queue_bound_, last_error_});
    }

private:
    mutable std::mutex mutex_;
    char word_[16] = "not_started";
    uint32_t rate_ = 0;
    uint64_t buffer_frames_ = 0;
    uint64_t priming_target_ = 0;
    uint64_t queue_bound_ = 0;
    char last_error_[256] = "";
    Sink sink_ = nullptr;
    void* context_ = nullptr;
};

// The process-wide status record (the status line of the program).
AudioStatusLine& audio_status_line();

class AudioOutputEngine {
public:
    // Over the process-wide SDL backend and status record.
    AudioOutputEngine() = default;
    AudioOutputEngine(Backend* backend, AudioStatusLine* status) : backend_(backend), status_(status) {}
    AudioOutputEngine(const AudioOutputEngine&) = delete;
    AudioOutputEngine& operator=(const AudioOutputEngine&) = delete;

    // Game thread: converts and queues one buffer; false when refused.
    bool submit(const int16_t* samples, uint64_t sample_count, float gain);
    // Pump thread: one step of the device state machine at steady time now_ms.
    void pump(uint64_t now_ms);
    // Final: disables output, closes the device, waits out a running submission.
    void stop();

    // Takes a rate in 8000..96000 (others ignored); false when ignored.
    bool set_guest_rate(uint32_t rate);
    bool queue_full();
    uint64_t frames_remaining();
    void device_removed(uint32_t device);
    void request_recovery();

    // Sets the gain without a ramp (start-up).
    void set_gain_immediately(float gain);
    // Clears enabled; it is never set again.
    void disable() { enabled_.store(false); }

    AudioDeviceState state() const { return state_.load(); }
    bool enabled() const { return enabled_.load(); }
    uint32_t guest_rate() const { return guest_rate_.load(); }
    AudioDeviceInfo device();
    uint64_t priming_target();
    AudioGainRamp gain();
    std::string last_error();

private:
    Backend& backend();
    AudioStatusLine& status();
    uint64_t queued_frames_locked();
    void set_last_error_locked(const char* text);

    Backend* backend_ = nullptr;
    AudioStatusLine* status_ = nullptr;
    std::mutex submit_mutex_;
    std::mutex device_mutex_;
    int16_t output_[kMaxSubmitSamples] = {};
    AudioGainRamp gain_{};
    std::atomic<AudioDeviceState> state_{AudioDeviceState::not_started};
    std::atomic<uint32_t> guest_rate_{kDefaultGuestRate};
    std::atomic<bool> enabled_{true};
    AudioDeviceInfo device_{};
    int64_t last_submit_time_ = 0;
    uint64_t generation_ = 0;
    uint64_t priming_target_ = 0;
    int32_t last_submit_context_ = 0;
    bool queue_was_empty_ = false;
    bool submitted_since_priming_ = false;
    char last_error_[256] = "";
    uint64_t retry_time_ms_ = 0;
    uint32_t backoff_ms_ = kFirstRetryMs;
    bool backend_loaded_ = false;
    bool opened_before_ = false;
};

// Where the output reads the PC options, handed to it when it starts: the
// options store's load and volume functions. Without them nothing is loaded
// and the volume is 1.0.
struct AudioOptionsSource {
    void (*load_options)() = nullptr;
    float (*master_volume)() = nullptr;
    // Stores a new master volume as a menu change does (the diagnostic control file).
    void (*set_master_volume)(float gain) = nullptr;
};
// Steady clock in milliseconds (the pump's clock).
uint64_t steady_clock_ms();

// The engine together with what runs beside it: the rate-set flag, the pump
// thread and its wake-up, the control thread and the start/stop lifecycle.
class AudioOutput {
public:
    using Clock = uint64_t (*)();

    explicit AudioOutput(AudioOutputEngine& engine, Clock clock = &steady_clock_ms);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Loads the options and starts the threads at the stored volume; the
    // options are read until the next start (a running output ignores a
    // second start).
    void start(const AudioOptionsSource& options = {});
    void stop();  // safe to call more than once
    void queue_samples(const int16_t* samples, uint64_t sample_count);
    void set_guest_rate(uint32_t rate);
    void device_removed(uint32_t device);
    void recover();
    bool queue_full() { return engine_.queue_full(); }

    // One step as the pump thread makes it: nothing until a rate was set.
    void pump_step(uint64_t now_ms);
    bool pump_running();
    AudioOutputEngine& engine() { return engine_; }

private:
    void notify_pump();
    void pump_main();
    void control_main();
    float master_volume();

    AudioOutputEngine& engine_;
    // Written by start before its threads run; read by the game thread's
    // submissions and the control thread.
    std::atomic<float (*)()> master_volume_{nullptr};
    std::atomic<void (*)(float)> set_master_volume_{nullptr};
    Clock clock_;
    std::atomic<bool> rate_set_{false};
    std::mutex pump_mutex_;
    std::condition_variable pump_cv_;
    bool pump_stop_ = false;
    bool pump_wake_ = false;
    bool control_stop_ = false;
    std::mutex lifecycle_mutex_;
    std::thread pump_thread_;
    std::thread control_thread_;
};

// The process-wide engine and its output (what the natives and the host use).
AudioOutputEngine& audio_output_engine();
AudioOutput& audio_output();

// Starts the process-wide output on the options store's `options`.
void start_audio(const AudioOptionsSource& options = {});
void stop_audio();
void queue_audio_samples(const int16_t* samples, uint64_t sample_count);
void set_audio_guest_rate(uint32_t rate);
bool audio_queue_full();
// The calling thread's last-submit-ok flag: 1 accepted, 0 refused.
void reset_audio_submit_result();
uint8_t audio_submit_result();
void notify_audio_device_removed(uint32_t device);
void recover_audio_device();

}  // namespace qova::kelvane::audio
