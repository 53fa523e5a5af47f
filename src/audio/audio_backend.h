#pragma once
// The sound device as the output engine sees it: plain device ids and
// interleaved stereo signed 16-bit samples, no library types.
#include <cstdint>

namespace qova::kelvane::audio {

// What an open gave. All three are 0 when no device was opened.
struct AudioDeviceInfo {
    uint32_t id = 0;             // 0 = no device
    uint32_t rate = 0;           // Hz the device actually runs at
    uint64_t buffer_frames = 0;  // the device's buffer in sample frames
};

class Backend {
public:
    virtual ~Backend() = default;
    // Makes the audio library usable; false when it cannot be loaded or set up.
    // May be called again after a failure: every call tries once more.
    virtual bool load_library() = 0;
    // Opens the default output device, paused, at exactly `rate` Hz with 16-bit
    // stereo; anything else is closed again and reported as no device.
    virtual AudioDeviceInfo open_device(uint32_t rate) = 0;
    virtual void close_device(uint32_t device) = 0;
    virtual void pause_device(uint32_t device, bool paused) = 0;
    // Appends `sample_count` interleaved samples to the device queue; 0 = success.
    virtual int32_t queue_pcm(uint32_t device, const int16_t* samples, uint32_t sample_count) = 0;
    // Whole stereo frames waiting in the device queue.
    virtual uint32_t get_queued_frames(uint32_t device) = 0;
    virtual bool is_stopped(uint32_t device) = 0;
    // The library's last error text; never null.
    virtual const char* get_last_error() = 0;

protected:
    constexpr Backend() = default;
};

}  // namespace qova::kelvane::audio
